#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace base {

// Whole-file writes that never leave a half-written file behind: the bytes go to a
// temporary file in the same folder, are synced, and replace the target by rename.
class AtomicFile {
public:
    static bool write(const std::string& path, std::span<const uint8_t> bytes);
    static bool write(const std::string& path, const std::string& text);

    // The whole file, or nothing when it cannot be read.
    static std::optional<std::string> read(const std::string& path);

    // Removes the temporary files that writes of this path left when their process was
    // killed before the rename. Call it before the path is written again.
    static void removeTemporaries(const std::string& path);
};

} // namespace base
