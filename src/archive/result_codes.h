#pragma once

#include <cstdint>

// The result codes of an extraction run, the only place they are defined. The first four are
// the ones the program tells apart; the others are this engine's own and are reported to the
// user by their number.
//
// Failures of the host itself (the archive cannot be read from disk, the destination is
// missing, the disk is full) are not codes: they are raised as platform::RuntimeError.
namespace zipresult {

constexpr int16_t Ok = 0;              // every entry is in place
constexpr int16_t FileAccess = 105;    // a file of the installation cannot be replaced
constexpr int16_t WrongPassword = -24; // the password does not open the archive
constexpr int16_t Damaged = -2;        // damaged, truncated, or an entry that would leave the
                                       // destination (absolute, drive letter, "..", link),
                                       // or larger than the caller's limit
constexpr int16_t Unsupported = -3;    // a compression or encryption method we cannot read
constexpr int16_t Abandoned = -4;      // the program ended before the files were moved in
constexpr int16_t Rejected = -5;       // a staged file is not what the caller expected
constexpr int16_t Declined = -6;       // the caller gave up waiting for the files to be free

} // namespace zipresult
