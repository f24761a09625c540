#ifndef HALVE_CODEC_ICC_CHUNKS_H
#define HALVE_CODEC_ICC_CHUNKS_H

#include <cstddef>
#include <string>
#include <vector>

// An ICC profile as a JPEG carries it: cut into APP2 segments, each from
// "ICC_PROFILE\0", its sequence number and the count on.

// The largest part of an ICC profile one JPEG APP2 segment holds, after its
// "ICC_PROFILE\0", sequence number and count.
constexpr std::size_t icc_bytes_per_segment = 65519;

// The ICC profile carried by the payloads of a JPEG's APP2 segments (each
// from its "ICC_PROFILE\0" on; other APP2 segments are passed over), in
// whatever order they stood. Empty when there is none; empty with reason
// set when the segments do not make one whole profile, and cleared
// otherwise.
std::string assemble_icc_profile(const std::vector<std::string> &app2_payloads,
                                 std::string &reason);

// The APP2 payloads that carry profile in a JPEG, in order; none for an
// empty profile or one too large for a JPEG to carry.
std::vector<std::string> icc_profile_segments(const std::string &profile);

#endif
