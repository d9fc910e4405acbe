// What of a file image is the file itself.  Behind the header come the file's L
// bytes and one byte more, the end mark 1Ah, which is dropped.  No byte that an
// organiser sends is lost: a byte other than 1Ah in the end mark's place is kept
// as the file's last byte, and bytes beyond it are kept too; each is said.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tidelnk::cli {

// An image sent as a file travels without its name and blank only when the blank is among
// its first 16 bytes: of a longer name, the name and blank would begin the organiser's file.
inline constexpr size_t MaxSentNameLength = 15;

struct ImageContent {
  enum class Kind {
    Whole,        // the L bytes and the end mark 1Ah
    EndByteKept,  // the L bytes and another byte, kept as the last one
    NoEndByte,    // the L bytes and nothing behind them
    MoreKept,     // more than L + 1 bytes, all kept
    Cut,          // fewer than L bytes: the file is not there
  };
  Kind kind = Kind::Whole;
  uint64_t length = 0;     // the bytes of the file, from the end of the header
  uint32_t declared = 0;   // L
  uint8_t end_byte = 0;    // EndByteKept: the byte in the end mark's place
};

// The file of an image whose header says `declared` bytes, with `behind_header` bytes
// behind the header, the first of those behind the L bytes being `byte_after_content`.
[[nodiscard]] ImageContent ContentOfImage(uint32_t declared, uint64_t behind_header,
                                          std::optional<uint8_t> byte_after_content);

// "41h".
[[nodiscard]] std::string ByteInHex(uint8_t byte);

// What to tell of `content` of the file `shown_name`: empty for Whole.
[[nodiscard]] std::string DescribeContent(const ImageContent& content, const std::string& shown_name);

}  // namespace tidelnk::cli
