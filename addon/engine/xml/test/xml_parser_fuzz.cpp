// Parses arbitrary text, walks the tree with the lookups the engine uses, writes it back and
// decodes entities of every attribute value.
#include <cstddef>
#include <cstdint>
#include <string>

#include "addon/engine/xml/xml_parser.h"

namespace {
void Walk(mrg::MXMLTokenC& e) {
    std::string v;
    (void)e.Attribute("name", v);
    (void)mrg::DecodeEntities(v);
    (void)e.Child("domainInfo", 1);
    for (size_t i = 0; i < e.ChildCount(); ++i) Walk(*e.ChildAt(i));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    mrg::MXMLParserC parser;
    parser.SetText(std::string(reinterpret_cast<const char*>(data), size));
    parser.Parse();
    Walk(parser.Root());
    (void)parser.Root().Path({"domains", "domainList", "domainInfo"}, 0);
    parser.Write();
    mrg::MXMLParserC again;
    again.SetText(parser.Text());
    again.Parse();
    (void)mrg::DecodeEntities(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
