#include "MediaFoundationAac.h"

namespace cw
{

// Seam: the AAC-LC issue replaces this with the real probe (the system folder's
// mfplat.dll and the two transform registrations). Until then no AAC transform
// is present, so AAC-LC stays unavailable for the DAW preview.
bool isMediaFoundationAacAvailable() noexcept
{
    return false;
}

} // namespace cw
