// The windows the plug-in opens (information, warning, rating, update, thank-you, message
// boxes). The plug-in decides when; the windows themselves belong to the host process's
// window layer, which attaches itself here. Without one attached, nothing is shown and the
// plug-in logs what it would have shown.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "addon/engine/domain/domain_data.h"

namespace mrg {

// A warning about a Yellow or Red site that the user must answer.
struct WarningRequest {
    std::string clientId;
    std::string address;
    std::string domain;
    std::string backAddress;  // where a declined warning sends the browser or frame
    int frameNumber = -1;     // -1: the main browser
    MDomainDataC result;
};

enum class MessageKind { Information, Question };

class IPluginWindows {
public:
    virtual ~IPluginWindows() = default;
    // The brief information window for a checked address; others: domains the page loads.
    virtual void ShowInfo(const MDomainDataC& result, uint32_t displayFlags, int x, int y,
                          const std::vector<std::string>& otherDomains) = 0;
    virtual void ShowWarning(const WarningRequest& request) = 0;
    virtual void ShowUpdateWindow() = 0;
    // True when the answer is Yes (questions) or the box was shown (information).
    virtual bool Message(const std::string& text, const std::string& caption, MessageKind kind) = 0;
    virtual bool UpdateWindowOpen() const = 0;
    virtual bool ThankYouWindowOpen() const = 0;
};

// The windows of this process (null: none attached).
void SetPluginWindows(std::shared_ptr<IPluginWindows> windows);
std::shared_ptr<IPluginWindows> PluginWindows();

}  // namespace mrg
