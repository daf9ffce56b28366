// What the Update page shows after a check and after an update, and what "Update" asks for.
#include <gtest/gtest.h>

#include "center/update/update_offer.h"

namespace {

nv::CheckResult Offer(const char* app, const char* def) {
    nv::CheckResult r;
    r.completed = r.succeeded = true;
    r.currentApp = "1.0.0.50";
    r.currentDef = "1.0.0.005";
    r.appVersion = app;
    r.appUrl = std::string("http://h/APP-") + app + ".cab";
    r.defVersion = def;
    r.defUrl = std::string("http://h/BIN_NVDATA-") + def + ".cab";
    return r;
}

TEST(UpdateOffer, EveryOfferShowsItsButtonBoxAndStatus) {
    struct Case {
        const char* app;
        const char* def;
        // n is the offer as bits: 1 for a newer application, 2 for newer definitions, 3 for both.
        int n;
        bool boxChecked, boxEnabled;
    };
    // The definitions-only box is checked but disabled when only definitions are offered (n = 2).
    // It is enabled and unchecked only when both are offered (n = 3), and disabled otherwise.
    const Case cases[] = {
        {"1.0.0.50", "1.0.0.005", 0, false, false},
        {"1.0.0.51", "1.0.0.005", 1, false, false},
        {"1.0.0.50", "1.0.0.006", 2, true, false},
        {"1.0.0.51", "1.0.0.006", 3, false, true},
        {"1.0.0.49", "1.0.0.004", 0, false, false},  // older offers count for nothing
    };
    for (const Case& c : cases) {
        nv::TUpdateOffer page;
        page.Checked(Offer(c.app, c.def));
        const nv::UpdatePageState& s = page.State();
        SCOPED_TRACE(std::string(c.app) + " " + c.def);
        EXPECT_EQ(s.offer, c.n);
        EXPECT_EQ(s.updateEnabled, c.n > 0);
        EXPECT_EQ(s.definitionsOnlyChecked, c.boxChecked);
        EXPECT_EQ(s.definitionsOnlyEnabled, c.boxEnabled);
        EXPECT_EQ(s.appNewer, (c.n & 1) != 0);
        EXPECT_EQ(s.defNewer, (c.n & 2) != 0);
        // The offered application version is shown even when it is equal to or older than the
        // current one.
        EXPECT_EQ(s.availableApp, c.app);
        EXPECT_EQ(s.status, c.n == 0 ? nv::kNoNewVersions : nv::kNewVersionsAvailable);
        EXPECT_EQ(s.statusLook, c.n == 0 ? nv::StatusLook::Green : nv::StatusLook::Red);
    }
}

TEST(UpdateOffer, UpdateAsksForThePartsLeftAfterTheBox) {
    nv::TUpdateOffer both;
    both.Checked(Offer("1.0.0.51", "1.0.0.006"));
    // With the box checked, Update asks only for the definitions, and the button is disabled
    // afterwards.
    both.SetDefinitionsOnly(true);
    const auto definitionsOnly = both.PressUpdate();
    EXPECT_FALSE(definitionsOnly.application);
    EXPECT_TRUE(definitionsOnly.definitions);
    EXPECT_FALSE(both.State().updateEnabled);

    nv::TUpdateOffer all;
    all.Checked(Offer("1.0.0.51", "1.0.0.006"));
    const auto request = all.PressUpdate();
    EXPECT_TRUE(request.application && request.definitions);

    nv::TUpdateOffer appOnly;
    appOnly.Checked(Offer("1.0.0.51", "1.0.0.005"));
    appOnly.SetDefinitionsOnly(true);  // n keeps only its definitions bit: nothing happens
    const auto nothing = appOnly.PressUpdate();
    EXPECT_FALSE(nothing.application || nothing.definitions);
    // Nothing was asked for, so the button stays enabled.
    EXPECT_TRUE(appOnly.State().updateEnabled);
}

TEST(UpdateOffer, NothingOfferedShowsNotAvailable) {
    // Unlike Offer, no package addresses are set, and the offered versions equal the current ones.
    nv::CheckResult r;
    r.completed = r.succeeded = true;
    r.currentApp = "1.0.0.50";
    r.currentDef = "N/A";
    r.appVersion = r.currentApp;
    r.defVersion = r.currentDef;
    nv::TUpdateOffer page;
    // Before any check the available version reads "N/A".
    EXPECT_EQ(page.State().availableApp, "N/A");  // before any check
    page.Checked(r);
    EXPECT_EQ(page.State().currentApp, "1.0.0.50");
    EXPECT_EQ(page.State().availableApp, "N/A");
    EXPECT_EQ(page.State().availableDef, "N/A");
    EXPECT_EQ(page.State().offer, 0);
}

TEST(UpdateOffer, AfterAnUpdateTheNewVersionsOrTheFailureShow) {
    nv::TUpdateOffer page;
    page.Checked(Offer("1.0.0.50", "1.0.0.006"));
    // A progress line that is not red is shown in the plain look.
    page.StatusLine("BIN_NVDATA-1.0.0.006.cab 1.00 KB / 2.00 KB", false);
    EXPECT_EQ(page.State().statusLook, nv::StatusLook::Plain);
    nv::CheckResult done = Offer("1.0.0.50", "1.0.0.006");
    done.currentDef = "1.0.0.006";
    done.finished = true;
    // The finished result carries the new current definitions, so they are no longer newer and the
    // offer drops to 0.
    page.UpdateFinished(done);
    EXPECT_EQ(page.State().currentDef, "1.0.0.006");
    EXPECT_FALSE(page.State().defNewer);
    EXPECT_EQ(page.State().offer, 0);
    EXPECT_EQ(page.State().status, nv::kUpdateCompleted);
    EXPECT_EQ(page.State().statusLook, nv::StatusLook::Green);

    nv::TUpdateOffer refused;
    refused.Checked(Offer("1.0.0.50", "1.0.0.006"));
    nv::CheckResult failed = Offer("1.0.0.50", "1.0.0.006");
    // A failure reads "<package>: <reason>". It is shown as the red status, and the offer stays as
    // it was.
    failed.failure = "BIN_NVDATA-1.0.0.006.cab: the package could not be verified";
    refused.UpdateFinished(failed);
    EXPECT_EQ(refused.State().status, failed.failure);
    EXPECT_EQ(refused.State().statusLook, nv::StatusLook::Red);
    EXPECT_TRUE(refused.State().defNewer);
    EXPECT_EQ(refused.State().offer, 2);
}

}  // namespace
