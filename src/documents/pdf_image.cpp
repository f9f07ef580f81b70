#include "documents/pdf_image.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "documents/image_decode.hpp"
#include "documents/page_allocator.hpp"
#include "documents/zlib_join.hpp"

namespace brevano::documents {

namespace {

// The dictionary's entries for 8-bit samples in a zlib stream; with
// `predicted`, each row after a PNG filter type, as FlateDecode's predictor
// 15 reads them.
std::string flate_encoding(int colours, std::uint32_t width, bool predicted) {
  std::string out = colours == 1 ? "/ColorSpace /DeviceGray" : "/ColorSpace /DeviceRGB";
  out += " /BitsPerComponent 8 /Filter /FlateDecode";
  if (predicted) {
    out += " /DecodeParms << /Predictor 15 /Colors " + std::to_string(colours) +
           " /BitsPerComponent 8 /Columns " + std::to_string(width) + " >>";
  }
  return out;
}

// The dictionary's entries for a JPEG of 8-bit samples; with `rgb`, its
// three components are R, G and B themselves, not YCbCr (as the JPEG's
// Adobe marker says too, for a reader that reads no marker). Four are
// inks; `inverted`, they are stored inverted, and the reader inverts them
// back: a PDF reader's JPEG decoder gives the inks as stored, whatever the
// marker.
std::string dct_encoding(int components, bool rgb, bool inverted) {
  std::string out = components == 1   ? "/ColorSpace /DeviceGray"
                    : components == 4 ? "/ColorSpace /DeviceCMYK"
                                      : "/ColorSpace /DeviceRGB";
  out += " /BitsPerComponent 8 /Filter /DCTDecode";
  if (rgb) out += " /DecodeParms << /ColorTransform 0 >>";
  if (inverted) out += " /Decode [1 0 1 0 1 0 1 0]";
  return out;
}

// A zlib stream (level 6) written piece by piece into pages of its own,
// that stops once it has reached `limit` bytes: an encoding no smaller than
// one already had is not wanted.
class LimitedDeflate {
 public:
  explicit LimitedDeflate(std::size_t limit) : limit_(limit) {
    status_ = deflateInit(&z_, 6);
    ready_ = status_ == Z_OK;
  }
  LimitedDeflate(const LimitedDeflate&) = delete;
  LimitedDeflate& operator=(const LimitedDeflate&) = delete;
  ~LimitedDeflate() {
    if (ready_) deflateEnd(&z_);
  }

  // Compresses `data`; false once the stream has reached its limit or zlib
  // has failed, and from then on.
  bool add(std::span<const std::uint8_t> data) { return data.empty() || run(data, Z_NO_FLUSH); }
  // Ends the stream: true when it is whole and below the limit.
  bool finish() { return run({}, Z_FINISH) && status_ == Z_STREAM_END; }
  // Whether the stream has reached its limit.
  bool reached() const { return reached_; }
  // Whether zlib failed (then the limit was not what stopped it).
  bool failed() const { return !reached_ && status_ != Z_OK && status_ != Z_STREAM_END; }
  int status() const { return status_; }
  // The stream, once finished: exactly its bytes.
  std::string take() const { return std::string(out_.begin(), out_.end()); }

 private:
  bool run(std::span<const std::uint8_t> data, int flush) {
    if (!ready_ || reached_ || status_ != Z_OK) return false;
    z_.next_in = const_cast<Bytef*>(data.data());
    z_.avail_in = static_cast<uInt>(data.size());
    std::array<Bytef, 16384> piece;
    do {
      z_.next_out = piece.data();
      z_.avail_out = piece.size();
      status_ = deflate(&z_, flush);
      out_.insert(out_.end(), piece.begin(), piece.end() - z_.avail_out);
      if (out_.size() >= limit_) {
        reached_ = true;
        return false;
      }
    } while (status_ == Z_OK && (z_.avail_in > 0 || z_.avail_out == 0));
    return status_ == Z_OK || status_ == Z_STREAM_END;
  }

  z_stream z_{};
  bool ready_ = false;
  bool reached_ = false;
  int status_ = Z_OK;
  std::size_t limit_;
  PageBytes out_;
};

// The weight libpng's writers give a filtered byte when they choose a row's
// filter: its distance from zero, read as a signed byte.
int weight(std::uint8_t residual) {
  return residual < 128 ? residual : 256 - residual;
}

int paeth(int left, int above, int above_left) {
  const int estimate = left + above - above_left;
  const int to_left = std::abs(estimate - left), to_above = std::abs(estimate - above),
            to_corner = std::abs(estimate - above_left);
  if (to_left <= to_above && to_left <= to_corner) return left;
  return to_above <= to_corner ? above : above_left;
}

// Each row of RGB samples after the PNG filter (None, Sub, Up, Average or
// Paeth) that makes its bytes the smallest in sum, as libpng chooses:
// filtered, the rows of most logos are runs of few values, however their
// pixels vary. Nothing when the stream reached `limit`.
core::Result<std::optional<std::string>> predicted(const RgbImage& image, std::size_t limit) {
  constexpr std::size_t kPixelBytes = 3;
  const std::size_t length = std::size_t{image.width} * kPixelBytes;
  const std::vector<std::uint8_t> zeros(length, 0);
  // A filter type and the row it made, for each filter.
  std::array<std::vector<std::uint8_t>, 5> filtered;
  for (std::uint8_t type = 0; type < filtered.size(); ++type) {
    filtered[type].resize(length + 1);
    filtered[type][0] = type;
  }
  LimitedDeflate stream(limit);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* row = image.samples.data() + y * length;
    const std::uint8_t* above = y == 0 ? zeros.data() : row - length;
    std::array<int, 5> weights{};
    for (std::size_t x = 0; x < length; ++x) {
      const int left = x >= kPixelBytes ? row[x - kPixelBytes] : 0;
      const int above_left = x >= kPixelBytes ? above[x - kPixelBytes] : 0;
      const std::uint8_t residuals[] = {
          row[x],
          static_cast<std::uint8_t>(row[x] - left),
          static_cast<std::uint8_t>(row[x] - above[x]),
          static_cast<std::uint8_t>(row[x] - (left + above[x]) / 2),
          static_cast<std::uint8_t>(row[x] - paeth(left, above[x], above_left)),
      };
      for (std::size_t type = 0; type < filtered.size(); ++type) {
        filtered[type][x + 1] = residuals[type];
        weights[type] += weight(residuals[type]);
      }
    }
    std::size_t best = 0;
    for (std::size_t type = 1; type < weights.size(); ++type) {
      if (weights[type] < weights[best]) best = type;
    }
    if (!stream.add(filtered[best])) break;
  }
  if (stream.finish()) return stream.take();
  if (stream.failed()) return core::fail(zlib_failed(stream.status()));
  return std::nullopt;
}

// The samples as they are, compressed; nothing when the stream reached
// `limit`.
core::Result<std::optional<std::string>> plain(const RgbImage& image, std::size_t limit) {
  LimitedDeflate stream(limit);
  if (stream.add(image.samples) && stream.finish()) return stream.take();
  if (stream.failed()) return core::fail(zlib_failed(stream.status()));
  return std::nullopt;
}

// Whether a PNG's image data, inflated no further than the image's rows
// and compressed here again, reach `least` bytes; compressed only until
// they do.
core::Result<bool> recompressed_reaches(const PngImageData& data, std::size_t least) {
  z_stream z{};
  if (const int status = inflateInit(&z); status != Z_OK) return core::fail(zlib_failed(status));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.deflated.data()));
  z.avail_in = static_cast<uInt>(data.deflated.size());
  LimitedDeflate stream(least);
  std::array<Bytef, 16384> piece;
  std::uint64_t left = data.inflated;
  int status = Z_OK;
  bool going = true;
  while (going && status == Z_OK && left > 0) {
    const auto room = static_cast<uInt>(std::min<std::uint64_t>(piece.size(), left));
    z.next_out = piece.data();
    z.avail_out = room;
    status = inflate(&z, Z_NO_FLUSH);
    const std::size_t got = room - z.avail_out;
    left -= got;
    going = stream.add({piece.data(), got});
  }
  inflateEnd(&z);
  // Damaged data count for what inflated before the damage.
  if (going) stream.finish();
  if (stream.failed()) return core::fail(zlib_failed(stream.status()));
  return stream.reached();
}

// The most a logo whose image data weigh `data` bytes may weigh.
std::size_t weight_bound(std::size_t data) {
  return kLogoWeightFactor * data + kLogoWeightAllowance;
}

// Whether a PNG logo that weighs `weight` in a PDF is within its bound, by
// the fewer of its image data's own bytes and what they take compressed
// here again.
core::Result<bool> within_bound(std::size_t weight, const PngImageData& data) {
  if (weight <= kLogoWeightAllowance) return true;
  // What the image data must weigh at least.
  const std::size_t least =
      (weight - kLogoWeightAllowance + kLogoWeightFactor - 1) / kLogoWeightFactor;
  if (data.deflated.size() < least) return false;
  return recompressed_reaches(data, least);
}

}  // namespace

core::Result<PreparedLogo> prepare_logo(std::string_view file) {
  auto decoded = decode_image(file);
  if (!decoded) return PreparedLogo{};
  PdfImage image{decoded->width, decoded->height, {}, {}};
  const auto drawn = [&image] {
    // Kept as long as the logo is: no room beyond its bytes.
    image.stream.shrink_to_fit();
    return PreparedLogo{std::make_shared<const PdfImage>(std::move(image))};
  };
  // Decoded, a photograph compresses to several times its JPEG file, and
  // every PDF holds the stream whole.
  if (decoded->jpeg_components != 0) {
    image.encoding = dct_encoding(decoded->jpeg_components, false, decoded->jpeg_inverted);
    image.stream = std::string(file);
    return drawn();
  }
  // The bound: a PNG's at most what its image data's own bytes allow, a
  // JPEG's what its file's do.
  const auto png = png_image_data(file);
  const std::size_t limit = weight_bound(png ? png->deflated.size() : file.size()) + 1;
  // The smallest of the encodings: the file's coded data where a reader can
  // take them (a PNG's own, or a JPEG written again from its
  // coefficients), the samples filtered as a PNG's rows, the samples as
  // they are. Each is given up once it grows as large as the best before
  // it, or beyond the bound.
  if (auto as_is = png_data_as_is(file)) {
    image.encoding = flate_encoding(as_is->colours, image.width, true);
    image.stream = std::move(as_is->deflated);
  } else if (auto rewritten = rewritten_jpeg(file, limit)) {
    image.encoding = dct_encoding(rewritten->components, rewritten->rgb, rewritten->inverted);
    image.stream = std::move(rewritten->file);
  }
  for (const bool rows_filtered : {true, false}) {
    const std::size_t best = image.stream.empty() ? limit : image.stream.size();
    auto encoded = rows_filtered ? predicted(*decoded, best) : plain(*decoded, best);
    if (!encoded) return core::fail(encoded.error());
    if (!*encoded) continue;
    image.encoding = flate_encoding(3, image.width, rows_filtered);
    image.stream = std::move(**encoded);
  }
  if (image.stream.empty()) return PreparedLogo{.image = nullptr, .too_heavy = true};
  // A JPEG's encodings were held to its bound as they were made.
  if (!png) return drawn();
  auto within = within_bound(image.stream.size(), *png);
  if (!within) return core::fail(within.error());
  return *within ? drawn() : PreparedLogo{.image = nullptr, .too_heavy = true};
}

}  // namespace brevano::documents
