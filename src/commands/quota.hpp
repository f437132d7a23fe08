#pragma once
// The `quota` command: the account's weekly accelerator quota.

namespace ostrel::commands {

// Prints the quota, writes its snapshot as the JSON document in JSON mode and caches it in
// config.json under common::QUOTA_CACHE_KEY. Returns the exit code.
int quota();

}  // namespace ostrel::commands
