#ifndef PLATFORM_TESTHOOKS_H
#define PLATFORM_TESTHOOKS_H

namespace platform {
namespace testhooks {

// Makes WriteFile fail once `bytes` more bytes have been written, as a full
// disk would (errno ENOSPC); a negative value lifts the limit. For tests of
// the writers' failure paths.
void limitWrites(long long bytes);

} // namespace testhooks
} // namespace platform

#endif
