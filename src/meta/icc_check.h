#ifndef HALVE_META_ICC_CHECK_H
#define HALVE_META_ICC_CHECK_H

#include <string>
#include <vector>

// "" when profile can go into the halves, or else the reason it is left
// out: its header is damaged, it is too large, or it describes colours of
// another kind than the halves' RGB (a CMYK or grey profile).
std::string icc_profile_refusal(const std::string &profile);

// The profile when it can go into the halves; otherwise none, with its
// reason added to reasons.
std::string kept_icc_profile(std::string profile, std::vector<std::string> &reasons);

#endif
