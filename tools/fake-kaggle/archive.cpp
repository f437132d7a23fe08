/*
 * Builds and reads zip archives wholly in memory through libzip, and can rewrite the sizes an
 * archive declares. build_zip turns name and content pairs into bytes, declare_sizes edits such
 * bytes and leaves the packed data alone, and zip_names lists the entries. Ownership of the libzip
 * source decides the clean-up: the caller frees it until an archive has opened on it, and from
 * then on the archive does.
 */
#include <zip.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "simulator.hpp"

namespace fake {

std::string build_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* memory = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (memory == nullptr) throw std::runtime_error("zip: cannot create a buffer");
    zip_t* archive = zip_open_from_source(memory, ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        // A failed open does not take the source over, so it is freed here.
        zip_source_free(memory);
        throw std::runtime_error("zip: cannot open the buffer");
    }
    // The buffer must outlive zip_close, which writes the archive into it.
    zip_source_keep(memory);
    for (const auto& [name, content] : entries) {
        // libzip keeps a pointer to the content, not a copy, so `entries` must stay unchanged
        // until zip_close has read it.
        zip_source_t* data = zip_source_buffer(archive, content.data(), content.size(), 0);
        if (data == nullptr ||
            zip_file_add(archive, name.c_str(), data, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
            // zip_file_add takes the data source over only when it succeeds.
            if (data != nullptr) zip_source_free(data);
            zip_discard(archive);
            // Drops the extra reference from zip_source_keep; zip_discard dropped the archive's
            // own.
            zip_source_free(memory);
            throw std::runtime_error("zip: cannot add " + name);
        }
    }
    if (zip_close(archive) < 0) {
        // A failed zip_close leaves the archive open, so it still has to be discarded.
        zip_discard(archive);
        zip_source_free(memory);
        throw std::runtime_error("zip: cannot write the archive");
    }
    std::string bytes;
    if (zip_source_open(memory) == 0) {
        zip_source_seek(memory, 0, SEEK_END);
        const zip_int64_t size = zip_source_tell(memory);
        zip_source_seek(memory, 0, SEEK_SET);
        // libzip writes nothing for an archive without entries, so an empty list gives an empty
        // string.
        if (size > 0) {
            bytes.resize(static_cast<std::size_t>(size));
            zip_source_read(memory, bytes.data(), static_cast<zip_uint64_t>(size));
        }
        zip_source_close(memory);
    }
    zip_source_free(memory);
    return bytes;
}

std::string declare_sizes(std::string bytes, std::uint32_t size) {
    auto read32 = [&bytes](std::size_t at) {
        std::uint32_t v = 0;
        // Zip numbers are little-endian, so the highest byte is read first: 50 4b 03 04 becomes
        // 0x04034b50.
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    auto write32 = [&bytes](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
    };
    // Local headers (PK\3\4) keep the size at offset 22, central ones (PK\1\2) at 24.
    for (std::size_t at = 0; at + 30 <= bytes.size(); ++at) {
        const std::uint32_t sig = read32(at);
        // Only the uncompressed size changes; the compressed size and checksum keep their values.
        if (sig == 0x04034b50) write32(at + 22, size);
        if (sig == 0x02014b50 && at + 46 <= bytes.size()) write32(at + 24, size);
    }
    return bytes;
}

std::optional<std::vector<std::string>> zip_names(const std::string& bytes) {
    // 22 bytes is the end record alone, the smallest zip there can be.
    if (bytes.size() < 22 || bytes.compare(0, 2, "PK") != 0) return std::nullopt;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* memory = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (memory == nullptr) return std::nullopt;
    zip_t* archive = zip_open_from_source(memory, ZIP_RDONLY, &error);
    if (archive == nullptr) {
        zip_source_free(memory);
        return std::nullopt;
    }
    std::vector<std::string> names;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        if (const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0))
            names.emplace_back(name);
    }
    zip_discard(archive);  // also frees the source
    return names;
}

}  // namespace fake
