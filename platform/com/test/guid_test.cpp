/*
 * Checks ParseGuid and GuidToString against each other and against known identifiers, checks that
 * malformed texts are refused, and checks GUID ordering and equality.
 */
#include <gtest/gtest.h>

#include "platform/com/com_types.h"
#include "platform/com/unknown.h"

namespace {

TEST(Guid, ParsesAndFormatsTheRegistrySpelling) {
    // Mixed case is accepted. Formatting gives upper case, so the text that comes back differs
    // from the input only in case.
    auto g = win::ParseGuid("{183643c8-ee67-4574-9A38-927852E34163}");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->Data1, 0x183643C8u);
    EXPECT_EQ(g->Data2, 0xEE67);
    EXPECT_EQ(g->Data3, 0x4574);
    EXPECT_EQ(g->Data4[0], 0x9A);
    EXPECT_EQ(g->Data4[7], 0x63);
    EXPECT_EQ(win::GuidToString(*g), "{183643C8-EE67-4574-9A38-927852E34163}");
    // IID_IUnknown and IID_IClassFactory from unknown.h are checked against their registry
    // spellings.
    EXPECT_EQ(win::GuidToString(win::IID_IUnknown), "{00000000-0000-0000-C000-000000000046}");
    EXPECT_EQ(win::MakeGuid("{00000001-0000-0000-C000-000000000046}"), win::IID_IClassFactory);
}

TEST(Guid, RefusesMalformedTexts) {
    const char* bad[] = {
        "",
        "183643C8-EE67-4574-9A38-927852E34163",     // no braces
        "{183643C8-EE67-4574-9A38-927852E3416}",    // short
        "{183643C8-EE67-4574-9A38-927852E341633}",  // long
        "{183643C8+EE67-4574-9A38-927852E34163}",   // separator
        "{183643G8-EE67-4574-9A38-927852E34163}",   // not hex
        "{183643C8-EE67-4574-9A38-927852E34163)",   // closing
        "{ 83643C8-EE67-4574-9A38-927852E34163}",   // blank
    };
    // Between them these texts hit the length check, the brace check, the dash check and the
    // hex-digit check.
    for (const char* text : bad) EXPECT_FALSE(win::ParseGuid(text)) << text;
    EXPECT_THROW(win::MakeGuid("nope"), std::invalid_argument);
}

TEST(Guid, OrdersAndCompares) {
    auto a = win::MakeGuid("{00000001-0000-0000-0000-000000000000}");
    auto b = win::MakeGuid("{00000002-0000-0000-0000-000000000000}");
    // a orders before b because its Data1, 1, is below 2.
    EXPECT_LT(a, b);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, *win::ParseGuid(win::GuidToString(a)));
}

}  // namespace
