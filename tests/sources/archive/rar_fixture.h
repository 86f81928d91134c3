// Writes stored (uncompressed) RAR 4 and RAR 5 archives: no Debian tool
// writes RAR, and stored entries are all a fixture needs.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zendry::test {

// Entries are (name with '/' separators, bytes), written in the given order.
using RarEntries = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

std::vector<uint8_t> StoredRar4(const RarEntries& entries);
std::vector<uint8_t> StoredRar5(const RarEntries& entries);

}  // namespace zendry::test
