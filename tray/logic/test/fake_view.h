// A TrayView for tests: records what the logic asks of the windows side and answers each
// call as the test scripts it. Thread-safe: the logic calls it from its own threads too.
#pragma once

#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/drives/drives.h"
#include "testing/temp_root.h"
#include "tray/logic/tray_view.h"

namespace traytest {

// Records every call under lock_ and returns the scripted value. onPost and onWindow run after the
// lock is released, so they can call back into the view, or into logic that posts again, without
// deadlocking on the non-recursive mutex.
class FakeView : public nv::TrayView {
public:
    void PostTrayMessage(win::WPARAM wParam, win::LPARAM lParam) override {
        {
            std::lock_guard<std::mutex> hold(lock_);
            posted.emplace_back(wParam, lParam);
        }
        if (onPost) onPost(wParam, lParam);
    }
    int ShowServiceDialog(const nv::ServiceDialogModel& model) override {
        std::lock_guard<std::mutex> hold(lock_);
        serviceDialogs.push_back(model.variant);
        return serviceDialogAnswer;
    }
    bool StartupWindowOpen() const override { return startupOpen; }
    nv::WindowResult ShowWindow(const nv::WindowModel& model) override {
        {
            std::lock_guard<std::mutex> hold(lock_);
            windows.push_back(model);
        }
        return onWindow ? onWindow(model) : nv::WindowResult{};
    }
    void ShowIconState(const nv::TrayIconState& state) override {
        std::lock_guard<std::mutex> hold(lock_);
        icons.push_back(state);
    }
    void ShowBalloon(const nv::TrText& title, const nv::TrText& text, int ms) override {
        std::lock_guard<std::mutex> hold(lock_);
        // Stored as "title|text|ms" of the English texts, so a test compares one string.
        balloons.push_back(title.english + "|" + text.english + "|" + std::to_string(ms));
    }
    // Each prompt takes the next scripted password in order, and an entry may itself be nullopt.
    // Once the list is used up, every prompt returns nullopt.
    std::optional<std::string> PromptPassword(bool invalidBefore) override {
        std::lock_guard<std::mutex> hold(lock_);
        promptsInvalid.push_back(invalidBefore);
        if (passwords.empty()) return std::nullopt;
        auto next = passwords.front();
        passwords.erase(passwords.begin());
        return next;
    }
    std::optional<int> ShowInstallModeDialog(const nv::InstallModeModel&) override { return installChoice; }
    void Quit() override {
        std::lock_guard<std::mutex> hold(lock_);
        ++quits;
    }
    void OpenUrl(const std::string& url) override {
        std::lock_guard<std::mutex> hold(lock_);
        urls.push_back(url);
    }
    // Every start is reported as succeeded, and each call adds one entry to both records.
    bool StartCenter(const std::string& argument, nv::Elevation elevation) override {
        std::lock_guard<std::mutex> hold(lock_);
        centerStarts.push_back(argument);
        centerElevations.push_back(elevation);
        return true;
    }

    // Returns a copy made under the lock, so it can be read while the logic's threads still post.
    std::vector<std::pair<win::WPARAM, win::LPARAM>> Posted() {
        std::lock_guard<std::mutex> hold(lock_);
        return posted;
    }
    bool WasPosted(win::WPARAM wParam, win::LPARAM lParam) {
        std::lock_guard<std::mutex> hold(lock_);
        for (const auto& p : posted) {
            if (p.first == wParam && p.second == lParam) return true;
        }
        return false;
    }
    size_t DialogCount() {
        std::lock_guard<std::mutex> hold(lock_);
        return serviceDialogs.size();
    }
    int Quits() {
        std::lock_guard<std::mutex> hold(lock_);
        return quits;
    }

    // Scripted answers.
    std::function<nv::WindowResult(const nv::WindowModel&)> onWindow;
    // Unless a test sets another value, every service dialog is answered with the exit result.
    int serviceDialogAnswer = nv::kServiceDialogExit;
    bool startupOpen = false;
    // Consumed from the front by PromptPassword.
    std::vector<std::optional<std::string>> passwords;
    std::optional<int> installChoice;

    // Records (read after the logic's threads are done, or through the accessors).
    std::vector<std::pair<win::WPARAM, win::LPARAM>> posted;
    std::vector<nv::ServiceDialogVariant> serviceDialogs;
    std::vector<nv::WindowModel> windows;
    std::vector<nv::TrayIconState> icons;
    std::vector<std::string> balloons;
    std::vector<bool> promptsInvalid;
    int quits = 0;
    std::vector<std::string> urls;
    std::function<void(win::WPARAM, win::LPARAM)> onPost;  // set before the logic runs
    std::vector<std::string> centerStarts;
    std::vector<nv::Elevation> centerElevations;  // beside centerStarts

private:
    std::mutex lock_;  // guards every record above
};

// A fresh machine root with the host as drive Z: (the tests' program folder) and a session.
class TrayRoot {
public:
    // The TempRoot member is built before this body runs. The body then sets the session variable
    // and maps drive Z to the host root "/".
    TrayRoot() {
        setenv("NORVANE_SESSION", "61", 1);
        win::AddDrive('z', "/");
    }
    const nvtest::TempRoot& root() const { return root_; }

private:
    nvtest::TempRoot root_;
};

}  // namespace traytest
