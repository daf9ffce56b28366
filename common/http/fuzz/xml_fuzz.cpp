// Reads arbitrary text as an answer, checks the tree's links and the error rule, and walks it
// with the lookups the programs use.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/http/xml.h"

namespace {

void Walk(nv::TXMLTag& tag, int depth) {
    if (depth > nv::TXML::kMaxDepth + 1) std::abort();  // the nesting bound holds
    (void)tag.Attribute("url");
    for (nv::TXMLTag* f = tag.FindChild("NV_File"); f != nullptr; f = tag.FindNext()) (void)f->Text();
    for (const auto& child : tag.Children()) {
        if (child->Parent() != &tag) std::abort();
        Walk(*child, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    nv::TXML xml;
    const bool clean = xml.Parse(text);
    if (clean != xml.Errors().empty() || xml.Errors().size() > 1) std::abort();
    Walk(xml.Root(), 0);
    (void)xml.Root().FindPath({"NV_Download", "NV_File"});
    (void)nv::DecodeXmlEntities(text);
    return 0;
}
