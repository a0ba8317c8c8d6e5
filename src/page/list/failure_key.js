// A failure's reason with the parts that vary from one job to the next
// made alike, so that a thousand jobs that failed the same way read as
// one reason: "connect to 10.0.0.7:5432 timed out after 30 s" and
// "connect to 10.0.0.9:5432 timed out after 31 s" both become
// "connect to <n>:<n> timed out after <n> s". Nothing here reads the
// page, so the poll's worker imports it as the page does.
//
// The parts, in the order they are made alike (an earlier one takes its
// text out of reach of the later ones: a quoted path is a quoted string,
// the digits of a UUID are not numbers of their own):
//   <str>   a quoted string: "…", `…`, or '…' whose quotes stand apart
//           from words (so the apostrophe of "can't" opens nothing)
//   <url>   an address with a scheme (https://…, s3://…)
//   <uuid>  8-4-4-4-12 hexadecimal digits
//   <job>   a word that is the id of a job of the list (isJob)
//   <path>  a word with a slash or backslash between its parts
//           (/var/tmp/x.log, src/main.c, C:\work\out.txt)
//   <hex>   0x and hexadecimal digits, or a word of 7 or more of them
//           with both a digit and a letter (a commit, an address)
//   <n>     a run of digits, with its decimal points (12, 3.5, 10.0.0.7)
// Runs of white space become one space, and the ends are trimmed.

var QUOTED = /"(?:[^"\\\n]|\\.)*"|`[^`\n]*`|(^|[^\w'])'[^'\n]*'(?![\w'])/g;
var URL_RE = /\b[A-Za-z][A-Za-z0-9+.-]*:\/\/[^\s"'`<>]*/g;
var UUID = /\b[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\b/g;
var WORD = /[A-Za-z0-9_.-]+/g;
var PATH = /(?:[A-Za-z]:)?[\w.~@+-]*(?:[\\/][\w.~@+-]+)+[\\/]?/g;
var HEX = /\b0[xX][0-9A-Fa-f]+\b|\b(?=[0-9A-Fa-f]*[0-9])(?=[0-9A-Fa-f]*[A-Fa-f])[0-9A-Fa-f]{7,}\b/g;
var NUM = /\d+(?:\.\d+)*/g;
var SPACE = /\s+/g;

/**
 * `reason` with its varying parts made alike. `isJob`, when given, says
 * whether a word is the id of a job of the list.
 * @param {string} reason
 * @param {(word: string) => boolean} [isJob]
 * @returns {string}
 */
export function failureKey(reason, isJob) {
  var t = reason.replace(QUOTED, function (m, before) {
    return (before || '') + '<str>';
  });
  t = t.replace(URL_RE, '<url>').replace(UUID, '<uuid>');
  if (isJob) {
    t = t.replace(WORD, function (w) {
      // A word of a placeholder, or one that is no job's id, stays.
      return isJob(w) ? '<job>' : w;
    });
  }
  return t.replace(PATH, '<path>').replace(HEX, '<hex>').replace(NUM, '<n>').replace(SPACE, ' ').trim();
}
