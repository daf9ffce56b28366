// Every answer reader of the online sources over the same bytes: the rating service's
// GoogleInfo, whois and review answers, PhishTank's token, revoke and check answers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "addon/engine/online/phishtank_info.h"
#include "addon/engine/online/rating_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    mrg::ParseGoogleInfo(text);
    mrg::ParseWhois(text);
    mrg::ParseReviewResult(text);
    mrg::ParsePhishTankToken(text);
    mrg::ParsePhishTankRevoked(text);
    mrg::MPhishTankC answer;
    mrg::ParsePhishTankCheck(text, answer);
    return 0;
}
