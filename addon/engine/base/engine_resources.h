// Where the engine finds the resources it ships with (RCDATA "PSEUDO_TLDS", "WFILTER",
// "DOMAINS", ...). The add-on reads them from its module; tools and tests use the built-in
// set, which holds what the build compiles into the engine.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace mrg {

class IResourceSource {
public:
    virtual ~IResourceSource() = default;
    // The bytes of the RCDATA resource of that name (upper case), or nothing.
    virtual std::optional<std::string> FindRcData(std::string_view name) const = 0;
};

// The resources compiled into the engine ("PSEUDO_TLDS"), plus any that a caller adds.
class BuiltInResources final : public IResourceSource {
public:
    BuiltInResources();
    std::optional<std::string> FindRcData(std::string_view name) const override;
    void Add(std::string name, std::string bytes) { extra_.insert_or_assign(std::move(name), std::move(bytes)); }
    void Remove(std::string_view name);

private:
    std::map<std::string, std::string, std::less<>> extra_;
    bool pseudoTldsRemoved_ = false;
};

// The shipped pseudo-TLD list (CR LF separated lines), compiled in from the data folder.
std::string_view BuiltInPseudoTlds();

}  // namespace mrg
