/*
 * Implements the check result's copy, which keeps the receiver's checkRunning, and the two rules
 * that merge Google flags or a PhishTank hit into the category mask.
 */
#include "addon/engine/domain/domain_data.h"

#include "addon/engine/domain/categories.h"

namespace mrg {

void MDomainDataC::Assign(const MDomainDataC& from) {
    if (this == &from) return;
    bool running = checkRunning;
    *this = from;
    checkRunning = running;
}

void MDomainDataC::ApplyGoogleFlags() {
    if (googleFlags == 0) return;
    if (googleFlags & kGoogleMalware) categories |= ctAdware;
    if (googleFlags & kGooglePhishing) categories |= ctPhishing;
}

void MDomainDataC::ApplyPhishTank() {
    if (phishTankHit) categories = ctPhishing;
}

}  // namespace mrg
