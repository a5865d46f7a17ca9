#include "term/utf8_stream.h"

#include <string_view>

#include "text/utf.h"

namespace velmar::term {

void Utf8StreamDecoder::feed(unsigned char byte, std::u16string& out) {
  if (count_ == 0 && byte < 0x80) {
    out.push_back(byte);
    return;
  }
  bytes_[count_++] = static_cast<char>(byte);
  const text::Utf8Sequence sequence =
      text::DecodeUtf8(std::string_view(bytes_, static_cast<std::size_t>(count_)));
  switch (sequence.status) {
    case text::Utf8Sequence::Status::Truncated:
      return;  // wait for the rest
    case text::Utf8Sequence::Status::Valid:
      text::AppendUtf16(out, sequence.codePoint);
      count_ = 0;
      return;
    case text::Utf8Sequence::Status::Invalid:
      break;
  }
  if (count_ == 1) {
    // A byte that cannot start a sequence: a continuation byte, C0, C1 or F5..FF.
    out.push_back(static_cast<char16_t>(text::kReplacementCharacter));
    count_ = 0;
    return;
  }
  // The byte breaks the sequence held: those bytes are replaced, the byte is decoded afresh.
  --count_;
  flush(out);
  feed(byte, out);
}

void Utf8StreamDecoder::flush(std::u16string& out) {
  out.append(static_cast<std::size_t>(count_), static_cast<char16_t>(text::kReplacementCharacter));
  count_ = 0;
}

}  // namespace velmar::term
