#include "documents/pdf_image.hpp"

#include <utility>

#include "documents/image_decode.hpp"
#include "documents/zlib_join.hpp"

namespace brevano::documents {

core::Result<std::optional<PdfImage>> make_pdf_image(std::string_view file) {
  auto decoded = decode_image(file);
  if (!decoded) return std::optional<PdfImage>();
  PdfImage image{decoded->width, decoded->height, {}, {}};
  // Decoded, a photograph compresses to several times its JPEG file, and
  // every PDF holds the stream whole.
  switch (decoded->jpeg_components) {
    case 1:
      image.encoding = "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode";
      image.stream = std::string(file);
      return image;
    case 3:
      image.encoding = "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode";
      image.stream = std::string(file);
      return image;
    default:
      break;
  }
  const std::string_view samples(reinterpret_cast<const char*>(decoded->samples.data()),
                                 decoded->samples.size());
  auto deflated = zlib_compress(samples);
  if (!deflated) return core::fail(deflated.error());
  image.encoding = "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode";
  image.stream = std::move(*deflated);
  // Kept as long as the logo is: no room beyond its bytes.
  image.stream.shrink_to_fit();
  return image;
}

}  // namespace brevano::documents
