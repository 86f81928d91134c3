// What a pipeline thread makes of one page read: everything the PDF needs of
// it except the file. The layer split, the crop and the encoding of every
// image happen here; what is left for the writer, in page order, is a list
// of steps: warnings to report and prepared images to place, in the order
// a conversion on one thread would meet them. A new per-page stage (a text
// layer, another route) adds its own kind of step.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/conversion_job.h"
#include "app/page_read.h"
#include "pdf/pdf_image_preparer.h"
#include "pdf/pdf_types.h"

namespace zendry {

struct PageStep {
  enum class Type {
    kWarning,  // report `kind` with `text`
    kJpeg,     // place the page's own JPEG; `text` leads the warning if it cannot be
    kPlace,    // place `image` into `rect`; `text` leads the warning if it cannot be
  } type = Type::kWarning;
  JobWarning kind = JobWarning::kLayerNotPlaced;
  std::string text;
  // A placement whose failure is told once for the whole run of joined
  // placements it ends or belongs to.
  bool joined = false;
  PdfBox rect;
  PreparedImage image;
};

struct PreparedPage {
  PageInfo info;
  // The page as declared, in points (empty when it has no size).
  PdfBox box;
  // Whether the reader gave anything to show (before any split).
  bool has_content = false;
  // False: nothing could be shown; the page is written blank.
  bool placed = true;
  SourceJpeg jpeg;
  std::vector<PageStep> steps;
  // What the writer places over the images, as read.
  PageText text;
  std::u16string title;
  std::vector<PageLink> links;

  int64_t HeldBytes() const;
};

// The page's declared size in points, pixels ÷ dpi × 72 a hair short (see
// the .cc file); zero sides when it has none.
PdfBox DeclaredPageBox(const PageInfo& info);

// Points a pixel at `dpi` (a missing or senseless resolution counts as 300).
double PointsPerPixel(double dpi);

// The most that preparing `page` adds at once to what it holds as read
// (ReadPageBytes): the masks it makes at the page's size, an enlarged
// background, the encoders' working memory (a stored layer's twice, as it
// is coded both ways) and the mask analyses it keeps for the writer.
int64_t PreparationBytes(const ReadPage& page, const ImagePreparer& preparer);

// Prepares `page` with `preparer`'s settings and encoders; its pixels are
// gone when this returns.
PreparedPage PreparePage(ReadPage page, const ImagePreparer& preparer);

// The page as it is written when it cannot be shown: blank, with `why` as
// its warning; it keeps its title and links, not its text.
void MakeBlank(PreparedPage* page, std::string why);

}  // namespace zendry
