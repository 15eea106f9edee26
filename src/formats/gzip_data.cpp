/*
 * Recognises gzip data by its first two bytes and unpacks it through zlib in 16 KB pieces. The
 * outer loop feeds input and steps from member to member, while the inner one drains the output.
 * Bytes unpacked before a failure stay in the result, so callers must look at the fault first.
 */
#include "formats/gzip_data.hpp"

#include <zlib.h>

namespace marquee {

bool is_gzip(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B;
}

Gunzipped gunzip(std::span<const std::uint8_t> bytes, std::size_t limit) {
  Gunzipped out;
  z_stream stream{};
  // 16 + MAX_WBITS: a gzip header and trailer around the deflate data.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
    out.fault = "zlib could not start";
    return out;
  }
  std::size_t consumed = 0;
  std::uint8_t chunk[16384];
  int status = Z_OK;
  while (consumed < bytes.size()) {
    // Input goes in by at most 1 GiB at a time, so the size fits zlib's uInt counter.
    const std::size_t input = std::min<std::size_t>(bytes.size() - consumed, 1u << 30);
    stream.next_in = const_cast<Bytef*>(bytes.data() + consumed);
    stream.avail_in = static_cast<uInt>(input);
    do {
      stream.next_out = chunk;
      stream.avail_out = sizeof chunk;
      status = inflate(&stream, Z_NO_FLUSH);
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
        out.fault = std::string("corrupt gzip data") +
                    (stream.msg ? std::string(" (") + stream.msg + ")" : std::string());
        inflateEnd(&stream);
        return out;
      }
      const std::size_t produced = sizeof chunk - stream.avail_out;
      // Tested before the chunk is appended, so the result never exceeds the limit; reaching it
      // exactly is allowed.
      if (out.bytes.size() + produced > limit) {
        out.fault = "unpacks to more than " + std::to_string(limit) + " bytes";
        inflateEnd(&stream);
        return out;
      }
      out.bytes.insert(out.bytes.end(), chunk, chunk + produced);
      if (status == Z_STREAM_END) break;
    } while (stream.avail_in > 0 || stream.avail_out == 0);
    // Input that zlib left unread is not counted, which puts consumed on the first byte after a
    // finished member.
    consumed += input - stream.avail_in;
    if (status == Z_STREAM_END) {
      // Another member may follow (gzip allows several, concatenated); padding zeros may too.
      const bool more =
          consumed + 1 < bytes.size() && bytes[consumed] == 0x1F && bytes[consumed + 1] == 0x8B;
      if (!more) break;
      inflateReset(&stream);
      status = Z_OK;
    } else if (status == Z_BUF_ERROR && stream.avail_in == 0) {
      break;
    }
  }
  inflateEnd(&stream);
  // Empty input never enters the loop, so it too ends here, as cut off after 0 bytes.
  if (status != Z_STREAM_END) {
    out.fault =
        "the gzip data is cut off after " + std::to_string(out.bytes.size()) + " unpacked bytes";
  }
  return out;
}

}  // namespace marquee
