// Reads every page's text with pdf.js as a viewer's search does
// (getTextContent) and prints it, one line a text item, then "page N" after
// each page. Every warning pdf.js gives is printed as a line "warning: ...".
//
// usage: node pdfjs_text.mjs PREFIX FILE.pdf
//   PREFIX: the folder whose node_modules holds pdfjs-dist
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const [prefix, file] = process.argv.slice(2);
const log = console.log;
console.log = (...args) => {
  const text = args.join(" ");
  log(/^warning/i.test(text) ? `warning: ${text}` : text);
};

const dist = join(prefix, "node_modules/pdfjs-dist");
const pdfjs = await import(pathToFileURL(join(dist, "legacy/build/pdf.mjs")).href);
const doc = await pdfjs.getDocument({
  data: new Uint8Array(readFileSync(file)),
  verbosity: pdfjs.VerbosityLevel.WARNINGS,
  isEvalSupported: false,
  wasmUrl: join(dist, "wasm") + "/",
}).promise;
for (let n = 1; n <= doc.numPages; ++n) {
  const page = await doc.getPage(n);
  const content = await page.getTextContent();
  for (const item of content.items) {
    if (item.str !== undefined && item.str.trim() !== "") log(item.str);
  }
  log(`page ${n}`);
}
