// MDomainDataC: the result of one domain check. Made by the checker, owned by the caller.
#pragma once

#include <cstdint>
#include <string>

namespace mrg {

class MDomainDataC {
public:
    enum Source : uint8_t { kSourceDatabase = 0, kSourceGoogle = 1, kSourcePhishTank = 2 };
    enum GoogleFlag : uint16_t { kGoogleMalware = 0x0001, kGooglePhishing = 0x0002 };

    std::string domain;          // the domain key
    uint8_t colour = 0;          // 0 Gray, 1 Green, 2 Yellow, 3 Red
    uint32_t categories = 0;     // category mask (low 16 bits)
    int displayFlags = 0;        // browser side: flags of the window that shows the result
    int posX = 0, posY = 0;      // browser side: that window's screen position
    std::string clientId;        // browser side: toolbar element the check was made for
    std::string url;             // the URL that was checked
    std::string displayDomain;   // browser side: name shown in the window
    bool fromPageMarker = false; // browser side: made for a marked search result
    bool neverWarn = false;      // user's setting: never warn for this domain
    bool inUserSettings = false; // the user's own settings hold this domain
    bool goThere = true;         // user's decision to open the site when warned
    bool goByUser = false;       // goThere was set by the user
    bool colorByUser = false;    // the user set the categories
    uint8_t source = kSourceDatabase;
    bool phishTankHit = false;
    std::string phishUrl;
    std::string phishId;
    uint16_t googleFlags = 0;    // bit 0 malware, bit 1 phishing
    bool checkRunning = false;   // browser side: an online check is under way

    // Copies every field but checkRunning, which keeps its value.
    void Assign(const MDomainDataC& from);
    // Google's flags add Adware (malware) and Phishing to the categories.
    void ApplyGoogleFlags();
    // A PhishTank hit makes the categories exactly Phishing.
    void ApplyPhishTank();
};

}  // namespace mrg
