#ifndef KPV_PAYLOAD_H
#define KPV_PAYLOAD_H

#include "kpv/kgsfile.h"

namespace kpv {

// Walks the three subfiles of a KGS payload without leaving their bytes;
// decodes the grays and pixels when the pointers are given. False when the
// payload is damaged.
bool walkPayload(const ucl::stl::ArrayPtr<unsigned char> (&subfiles)[KGSFile::subfileCount],
                 const std::int32_t (&sizes)[KGSFile::subfileCount], unsigned char* grays, unsigned char* pixels);

} // namespace kpv

#endif
