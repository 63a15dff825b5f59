// The USB devices plugged in that could be the token and are not given to the
// token library: what doctor names, with the command that grants each, when
// no token is counted.
#pragma once

#include <QString>

namespace ukeyctl {
namespace doctor {

struct TokenCandidates {
    QString devices; // "096e:0702 \"Token\", 1234:5678"; empty when there is none
    QString fix;     // the grant-device command for each
};

TokenCandidates ungrantedTokenCandidates();

} // namespace doctor
} // namespace ukeyctl
