#include "io/jpeg_turbo.h"

#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include <jpeglib.h>

/* The error manager comes first, so that the library's pointer to it is a
 * pointer to the whole record. */
typedef struct Decoder {
  struct jpeg_error_mgr err;
  struct jpeg_progress_mgr progress;
  jmp_buf jump;
  struct jpeg_decompress_struct cinfo;
  const unsigned char *data;
  size_t size;
  PlyraJpegImage *image;
  int done;
} Decoder;

static void Fail(j_common_ptr cinfo) {
  Decoder *d = (Decoder *)cinfo->err;
  (*cinfo->err->format_message)(cinfo, d->image->message);
  longjmp(d->jump, 1);
}

/* Warnings (corrupt data the library reads past) are not printed. */
static void Quiet(j_common_ptr cinfo) { (void)cinfo; }

static void Progress(j_common_ptr cinfo) {
  Decoder *d = (Decoder *)cinfo->err;
  if (d->cinfo.input_scan_number > d->image->max_scans) {
    snprintf(d->image->message, sizeof d->image->message, "more than %d scans", d->image->max_scans);
    longjmp(d->jump, 1);
  }
}

static unsigned char Blinn(unsigned x, unsigned y) {
  const unsigned t = x * y + 128;
  return (unsigned char)((t + (t >> 8)) >> 8);
}

static unsigned char Clamp(int v) { return (unsigned char)(v < 0 ? 0 : v > 255 ? 255 : v); }

/* The earlier decoder's fixed-point YCbCr conversion, for the four-channel
 * files it read as YCbCr with the fourth channel ignored. */
static void YccRow(unsigned char *p, unsigned n) {
  const int kr = (int)(1.40200f * 4096.0f + 0.5f) * 256, kb = (int)(1.77200f * 4096.0f + 0.5f) * 256;
  const int kgr = (int)(0.71414f * 4096.0f + 0.5f) * 256, kgb = (int)(0.34414f * 4096.0f + 0.5f) * 256;
  for (unsigned i = 0; i < n; ++i, p += 4) {
    const int y = (p[0] << 20) + (1 << 19), cb = p[1] - 128, cr = p[2] - 128;
    const int r = y + cr * kr;
    const int g = (int)((unsigned)(y - cr * kgr) + ((unsigned)(cb * -kgb) & 0xffff0000u));
    const int b = y + cb * kb;
    p[0] = Clamp(r >> 20);
    p[1] = Clamp(g >> 20);
    p[2] = Clamp(b >> 20);
    p[3] = 255;
  }
}

/* Inverted ink, as Adobe files store it: each colour scaled by K. */
static void InkRow(unsigned char *p, unsigned n) {
  for (unsigned i = 0; i < n; ++i, p += 4) {
    p[0] = Blinn(p[0], p[3]);
    p[1] = Blinn(p[1], p[3]);
    p[2] = Blinn(p[2], p[3]);
    p[3] = 255;
  }
}

/* What comes out of the library and what is left to do per row. */
enum Conversion { kDirect, kInk, kYccIgnoringFourth };

static enum Conversion ChooseColours(j_decompress_ptr cinfo) {
  if (cinfo->num_components == 3) {
    /* RGB when the components are named R, G, B, or an Adobe marker says so
     * in a file without a JFIF marker; YCbCr otherwise. */
    const jpeg_component_info *c = cinfo->comp_info;
    const int named = c[0].component_id == 'R' && c[1].component_id == 'G' && c[2].component_id == 'B';
    const int adobe = cinfo->saw_Adobe_marker && cinfo->Adobe_transform == 0 && !cinfo->saw_JFIF_marker;
    cinfo->jpeg_color_space = named || adobe ? JCS_RGB : JCS_YCbCr;
  }
  if (cinfo->num_components != 4) {
    cinfo->out_color_space = JCS_EXT_RGBA;
    return kDirect;
  }
  cinfo->out_color_space = JCS_CMYK;
  if (cinfo->saw_Adobe_marker && cinfo->Adobe_transform == 2) {
    cinfo->jpeg_color_space = JCS_YCCK; /* the library turns it into ink */
    return kInk;
  }
  cinfo->jpeg_color_space = JCS_CMYK; /* the four channels as stored */
  return cinfo->saw_Adobe_marker && cinfo->Adobe_transform == 0 ? kInk : kYccIgnoringFourth;
}

/* Runs with the jump armed: an error of the library goes back to Guarded. */
static void Decode(Decoder *d) {
  j_decompress_ptr cinfo = &d->cinfo;
  PlyraJpegImage *image = d->image;
  jpeg_create_decompress(cinfo);
  cinfo->mem->max_memory_to_use = (long)image->max_memory;
  d->progress.progress_monitor = Progress;
  cinfo->progress = &d->progress;
  jpeg_mem_src(cinfo, d->data, (unsigned long)d->size);
  jpeg_read_header(cinfo, TRUE);
  image->width = cinfo->image_width;
  image->height = cinfo->image_height;
  image->components = (unsigned)cinfo->num_components;
  if (image->rgba == NULL) return;
  if ((size_t)image->width * image->height * 4 != image->rgba_size) {
    snprintf(image->message, sizeof image->message, "pixel buffer of the wrong size");
    longjmp(d->jump, 1);
  }
  const enum Conversion conversion = ChooseColours(cinfo);
  jpeg_start_decompress(cinfo);
  if (cinfo->output_width != image->width || cinfo->output_height != image->height ||
      cinfo->output_components != 4) {
    snprintf(image->message, sizeof image->message, "unexpected output layout");
    longjmp(d->jump, 1);
  }
  const size_t stride = (size_t)image->width * 4;
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW row = image->rgba + stride * cinfo->output_scanline;
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) {
      snprintf(image->message, sizeof image->message, "no scanline read");
      longjmp(d->jump, 1);
    }
    if (conversion == kInk) InkRow(row, image->width);
    else if (conversion == kYccIgnoringFourth) YccRow(row, image->width);
  }
  /* The rest of the file (after the last scan) is not read: the pixels are
   * complete. */
}

/* The only frame the jump lands in; it holds nothing but a pointer, and
 * everything the jump may leave behind is freed here. */
static void Guarded(Decoder *d) {
  if (setjmp(d->jump) == 0) {
    Decode(d);
    d->done = 1;
  }
  jpeg_destroy_decompress(&d->cinfo);
}

int plyra_jpeg_read(const unsigned char *data, size_t size, PlyraJpegImage *image) {
  Decoder d;
  memset(&d, 0, sizeof d);
  image->message[0] = '\0';
  if (data == NULL || size == 0 || size > 0x7fffffffu) return 0;
  d.data = data;
  d.size = size;
  d.image = image;
  d.cinfo.err = jpeg_std_error(&d.err);
  d.err.error_exit = Fail;
  d.err.output_message = Quiet;
  Guarded(&d);
  return d.done;
}
