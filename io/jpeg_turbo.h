#ifndef PLYRA_IO_JPEG_TURBO_H
#define PLYRA_IO_JPEG_TURBO_H
/* The JPEG decoder's C side: libjpeg reports a fatal error by a jump out of
 * the library, so every call into it, and the jump back, stays in one C file
 * where no frame has a destructor to skip. Colours come out as the program's
 * earlier decoder gave them (how a four-channel file is read, which
 * three-channel files are RGB). */

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PlyraJpegImage {
  /* Out: the frame's size and channel count, read from the header. */
  unsigned width;
  unsigned height;
  unsigned components;
  /* In: where the pixels go, width * height * 4 bytes, rows from the top;
   * null to read the header only. */
  unsigned char *rgba;
  size_t rgba_size;
  /* In: the library's own working memory (the whole-image coefficient
   * buffers of a progressive file), at most this many bytes. */
  size_t max_memory;
  /* In: at most this many scans; more is refused (each scan of a
   * progressive file passes over the whole image). */
  int max_scans;
  /* Out: the library's message when it refused the file. */
  char message[200];
} PlyraJpegImage;

/* 1 when the header (with a size) or the whole image was read, 0 when the
 * file was refused. A scan cut short is not an error: the missing data reads
 * as zero bits, as it did before. */
int plyra_jpeg_read(const unsigned char *data, size_t size, PlyraJpegImage *image);

#ifdef __cplusplus
}
#endif

#endif
