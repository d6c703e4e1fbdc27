/*
 * Builds the zeroed header, carrying both four-byte marks, that packet headers start from.
 */
#include "LinkPacket.h"

namespace cw
{

LinkPacketHeader emptyPacketHeader() noexcept
{
    LinkPacketHeader h {};
    h.magic[0] = 'C'; h.magic[1] = 'W'; h.magic[2] = 'M'; h.magic[3] = '1';
    h.tag[0] = 'C'; h.tag[1] = 'W'; h.tag[2] = '8'; h.tag[3] = '\0';
    return h;
}

} // namespace cw
