/*
 * Sorts a file image by how many bytes came behind its header against the length declared there,
 * then words the outcome for the user. DescribeContent relies on the kind, and on the length,
 * declared length and end byte that ContentOfImage set with it.
 */
#include "image_content.h"

#include "formats/image_header.h"
#include "summary.h"

namespace tidelnk::cli {

ImageContent ContentOfImage(uint32_t declared, uint64_t behind_header, std::optional<uint8_t> byte_after_content) {
  // Starts from keeping all that came; just the branch that finds the end mark lowers the length.
  // With 100 declared, 101 behind the header and 1Ah last, it becomes 100.
  ImageContent content{.kind = ImageContent::Kind::Whole, .length = behind_header, .declared = declared};
  if (behind_header < declared) {
    content.kind = ImageContent::Kind::Cut;
  } else if (behind_header == declared) {
    // The sum below is made in 64 bits, so a declared FFFFFFFFh does not wrap to 0.
    content.kind = ImageContent::Kind::NoEndByte;
  } else if (behind_header > uint64_t{declared} + 1) {
    content.kind = ImageContent::Kind::MoreKept;
  } else if (byte_after_content == ImageEndByte) {
    content.length = declared;
  } else {
    content.kind = ImageContent::Kind::EndByteKept;
    // With exactly one byte extra but none passed in, 00h is told.
    content.end_byte = byte_after_content.value_or(0);
  }
  return content;
}

std::string ByteInHex(uint8_t byte) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  return {Digits[byte >> 4], Digits[byte & 0xF], 'h'};
}

std::string DescribeContent(const ImageContent& content, const std::string& shown_name) {
  switch (content.kind) {
    case ImageContent::Kind::Whole:
      return {};
    case ImageContent::Kind::EndByteKept:
      return shown_name + " ends with the byte " + ByteInHex(content.end_byte) +
             " where the end mark 1Ah belongs: it is kept as the file's last byte";
    case ImageContent::Kind::NoEndByte:
      return shown_name + " came without the end mark 1Ah behind its " + Bytes(content.declared) +
             ": they are all kept";
    case ImageContent::Kind::MoreKept:
      return shown_name + " came with " + Bytes(content.length) + " behind its header, more than its length of " +
             Bytes(content.declared) + " and the end mark: all of them are kept";
    case ImageContent::Kind::Cut:
      return shown_name + " came cut short: " + Bytes(content.length) + " of its " + Bytes(content.declared) +
             " arrived";
  }
  return {};
}

}  // namespace tidelnk::cli
