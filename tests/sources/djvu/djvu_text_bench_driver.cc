// For bench/djvu_text_bench: reads the hidden text of every page of one
// DjVu document, once through our reader (our chunk reader and decoders)
// and once through DjVuLibre's ddjvu_document_get_pagetext, both in this
// process after the document is open, and prints the words each found and
// the seconds each took (best of N).
//
//   djvu_text_bench_driver FILE [RUNS]
#include <libdjvu/ddjvuapi.h>
#include <libdjvu/miniexp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "sources/djvu/djvu_reader.h"

namespace {

using Clock = std::chrono::steady_clock;

double Best(int runs, const std::function<void()>& work) {
  double best = 1e30;
  for (int r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

// Words of an s-expression zone tree: its strings.
size_t LibraryWords(miniexp_t zone) {
  size_t n = 0;
  for (miniexp_t rest = zone; miniexp_consp(rest); rest = miniexp_cdr(rest)) {
    const miniexp_t item = miniexp_car(rest);
    if (miniexp_stringp(item)) ++n;
    if (miniexp_consp(item)) n += LibraryWords(item);
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: djvu_text_bench_driver FILE [RUNS]\n");
    return 2;
  }
  const std::string path = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

  auto reader = zendry::MakeRef<zendry::DjvuReader>();
  if (reader->Open(path) != 0) {
    std::fprintf(stderr, "%s\n", reader->LastError().c_str());
    return 1;
  }
  size_t our_words = 0;
  const double ours = Best(runs, [&] {
    our_words = 0;
    for (int32_t p = 0; p < reader->PageCount(); ++p) {
      zendry::PageText text;
      if (!reader->GetPageText(p, &text)) continue;
      for (const zendry::PageTextLine& line : text.lines) our_words += line.words.size();
    }
  });

  ddjvu_context_t* context = ddjvu_context_create("bench");
  ddjvu_document_t* document = ddjvu_document_create_by_filename_utf8(context, path.c_str(), 0);
  const auto drain = [&] {
    while (ddjvu_message_peek(context)) ddjvu_message_pop(context);
  };
  while (document && !ddjvu_job_done(ddjvu_document_job(document))) {
    ddjvu_message_wait(context);
    drain();
  }
  size_t library_words = 0;
  const double library = Best(runs, [&] {
    library_words = 0;
    for (int p = 0; document && p < ddjvu_document_get_pagenum(document); ++p) {
      if (reader->PageWidth(p) == 0) continue;  // a missing component
      miniexp_t text;
      while ((text = ddjvu_document_get_pagetext(document, p, "word")) == miniexp_dummy) {
        ddjvu_message_wait(context);
        drain();
      }
      library_words += LibraryWords(text);
      ddjvu_miniexp_release(document, text);
    }
  });
  if (document) ddjvu_document_release(document);
  ddjvu_context_release(context);
  std::printf("pages %d ours %zu words %.6f s library %zu strings %.6f s\n", reader->PageCount(),
              our_words, ours, library_words, library);
  return 0;
}
