/*
 * Turns Markdown into terminal text, either whole or piece by piece while it arrives.
 * MarkdownStream gathers deltas, looks through the complete lines for a blank one outside a code
 * fence, and has everything up to it rendered by a Renderer made for that piece alone. md4c parses
 * the piece and calls back as blocks, spans and text begin and end. The Renderer keeps stacks of
 * open containers, lists and styles, and puts each line's prefix and styles out only when its
 * first text comes. Table cells are held until the table closes, because the column widths depend
 * on all rows.
 */
#include "markdown_render.hpp"

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <vector>

#include <md4c.h>
#include <utf8proc.h>

namespace velmora::cli {
namespace {

// The parameters that go between "\x1b[" and "m"; several are joined by semicolons, as in
// kHeading.
constexpr std::string_view kBold = "1", kItalic = "3", kUnderline = "4", kStrike = "9", kDim = "2",
                           kCode = "36", kHeading = "1;35", kCodeBlock = "33";

// The columns a text takes on a terminal: escape sequences take none, wide characters two.
std::size_t displayWidth(std::string_view text) {
  std::size_t width = 0;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\x1b') {
      // Skips to the 'm' that ends the sequence, so "\x1b[1mab\x1b[0m" measures 2. A sequence
      // without an 'm' takes in the rest of the text.
      const auto end = text.find('m', i);
      i = end == std::string_view::npos ? text.size() : end + 1;
      continue;
    }
    utf8proc_int32_t codePoint = 0;
    const auto length = utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(text.size() - i), &codePoint);
    // A byte that is not valid UTF-8 counts as one column, and stepping over it keeps the loop
    // moving.
    if (length <= 0) {
      ++i;
      ++width;
      continue;
    }
    // A combining mark has width 0, so a letter followed by one still takes a single column.
    width += static_cast<std::size_t>(std::max(0, utf8proc_charwidth(codePoint)));
    i += static_cast<std::size_t>(length);
  }
  return width;
}

// One container a line starts inside: a quote or a list item. Its marker starts its first line, the
// continuation every later one.
struct Container {
  std::string marker;
  std::string continuation;
  bool markerWritten = false;
};

// A list being rendered. `next` is the number of the coming item and starts where the source does:
// a list beginning at 3 gives "3. ", then "4. ". In a tight list no blank line separates the
// items.
struct List {
  bool ordered;
  bool tight;
  unsigned next;
};

struct Table {
  std::vector<std::vector<std::string>> rows;
  std::vector<MD_ALIGN> alignment;
  std::size_t headRows = 0;
  std::string cell;
};

// Holds the state of one rendering. render() moves the output away and the rest is not reset, so
// each text needs a new object.
class Renderer {
 public:
  explicit Renderer(bool color) : color_(color) {}

  std::string render(std::string_view markdown) {
    MD_PARSER parser{};
    parser.flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS | MD_FLAG_PERMISSIVEAUTOLINKS;
    // md4c takes plain function pointers, which only lambdas without captures convert to; the
    // object passed as md_parse's last argument comes back as `self`.
    parser.enter_block = [](MD_BLOCKTYPE type, void* detail, void* self) {
      return static_cast<Renderer*>(self)->enterBlock(type, detail);
    };
    parser.leave_block = [](MD_BLOCKTYPE type, void* detail, void* self) {
      return static_cast<Renderer*>(self)->leaveBlock(type, detail);
    };
    parser.enter_span = [](MD_SPANTYPE type, void* detail, void* self) {
      return static_cast<Renderer*>(self)->enterSpan(type, detail);
    };
    parser.leave_span = [](MD_SPANTYPE type, void* detail, void* self) {
      return static_cast<Renderer*>(self)->leaveSpan(type, detail);
    };
    parser.text = [](MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* self) {
      return static_cast<Renderer*>(self)->text(type, std::string_view(text, size));
    };
    // md4c fails only when it cannot allocate: the text then goes out as it came.
    if (md_parse(markdown.data(), static_cast<MD_SIZE>(markdown.size()), &parser, this) != 0) {
      return std::string(markdown);
    }
    endLine();
    return std::move(out_);
  }

 private:
  // Called by md4c when a block opens, before its content; leaveBlock undoes each push made here.
  // Returning 0 lets the parse go on, any other value would stop it.
  int enterBlock(MD_BLOCKTYPE type, void* detail) {
    switch (type) {
      case MD_BLOCK_DOC:
        break;
      case MD_BLOCK_QUOTE:
        // Comes before the push, so the blank line above the quote carries the prefix of the outer
        // containers and not the quote's own bar.
        startBlock();
        containers_.push_back({"│ ", "│ "});
        break;
      case MD_BLOCK_UL:
      case MD_BLOCK_OL: {
        startBlock();
        const bool ordered = type == MD_BLOCK_OL;
        const bool tight = ordered ? static_cast<MD_BLOCK_OL_DETAIL*>(detail)->is_tight != 0
                                   : static_cast<MD_BLOCK_UL_DETAIL*>(detail)->is_tight != 0;
        lists_.push_back({ordered, tight, ordered ? static_cast<MD_BLOCK_OL_DETAIL*>(detail)->start : 0});
        break;
      }
      case MD_BLOCK_LI: {
        endLine();
        auto& list = lists_.back();
        // Drops the separation that a nested list in the previous item left behind; in a loose
        // list it stays and gives the blank line between items.
        if (list.tight) separate_ = false;
        const auto* item = static_cast<MD_BLOCK_LI_DETAIL*>(detail);
        std::string marker = list.ordered ? std::to_string(list.next++) + ". " : "• ";
        if (item->is_task) marker += item->task_mark == ' ' ? "☐ " : "☑ ";
        // The continuation is as wide as the marker: after "10. " later lines are indented by four
        // spaces and line up with the text.
        containers_.push_back({marker, std::string(displayWidth(marker), ' ')});
        break;
      }
      case MD_BLOCK_HR:
        startBlock();
        write(styled(kDim, "────────────────────────────────────────"));
        endLine();
        break;
      case MD_BLOCK_H: {
        startBlock();
        const auto level = static_cast<MD_BLOCK_H_DETAIL*>(detail)->level;
        if (color_) {
          // The style is only recorded here, as the line has no text yet; write() sends it after
          // the prefix. Without colour the heading keeps its number signs instead.
          pushStyle(level == 1 ? std::string(kHeading) + ";" + std::string(kUnderline) : std::string(kHeading));
        } else {
          write(std::string(level, '#') + " ");
        }
        break;
      }
      case MD_BLOCK_CODE:
        startBlock();
        inCodeBlock_ = true;
        pushStyle(kCodeBlock);
        containers_.push_back({"    ", "    "});
        break;
      case MD_BLOCK_HTML:
      case MD_BLOCK_P:
        startBlock();
        break;
      case MD_BLOCK_TABLE:
        startBlock();
        table_ = Table{};
        inTable_ = true;
        break;
      case MD_BLOCK_THEAD:
      case MD_BLOCK_TBODY:
        break;
      case MD_BLOCK_TR:
        table_.rows.emplace_back();
        break;
      case MD_BLOCK_TH:
      case MD_BLOCK_TD: {
        const auto align = static_cast<MD_BLOCK_TD_DETAIL*>(detail)->align;
        const auto column = table_.rows.back().size();
        // Columns are numbered by the cells already finished in this row, so the list grows as the
        // first row is read.
        if (table_.alignment.size() <= column) table_.alignment.resize(column + 1, MD_ALIGN_DEFAULT);
        table_.alignment[column] = align;
        table_.cell.clear();
        if (type == MD_BLOCK_TH) pushStyle(kBold);
        break;
      }
    }
    return 0;
  }

  int leaveBlock(MD_BLOCKTYPE type, void* /*detail*/) {
    switch (type) {
      case MD_BLOCK_DOC:
        break;
      case MD_BLOCK_QUOTE:
        endLine();
        containers_.pop_back();
        separate_ = true;
        break;
      case MD_BLOCK_UL:
      case MD_BLOCK_OL:
        endLine();
        lists_.pop_back();
        separate_ = true;
        break;
      case MD_BLOCK_LI:
        endLine();
        containers_.pop_back();
        break;
      case MD_BLOCK_HR:
        separate_ = true;
        break;
      case MD_BLOCK_H:
        if (color_) popStyle();
        endLine();
        separate_ = true;
        break;
      case MD_BLOCK_CODE:
        popStyle();
        containers_.pop_back();
        inCodeBlock_ = false;
        endLine();
        separate_ = true;
        break;
      case MD_BLOCK_HTML:
      case MD_BLOCK_P:
        endLine();
        separate_ = true;
        break;
      case MD_BLOCK_TABLE:
        // Must come before writeTable(), since write() sends text to the current cell while this
        // is set.
        inTable_ = false;
        writeTable();
        separate_ = true;
        break;
      case MD_BLOCK_THEAD:
        // Only the head's rows exist at this point, which tells writeTable() where to draw the
        // rule.
        table_.headRows = table_.rows.size();
        break;
      case MD_BLOCK_TBODY:
      case MD_BLOCK_TR:
        break;
      case MD_BLOCK_TH:
      case MD_BLOCK_TD:
        // Runs while the table is still open, so the reset goes into the cell's own text and ends
        // the bold there.
        if (type == MD_BLOCK_TH) popStyle();
        table_.rows.back().push_back(std::move(table_.cell));
        table_.cell.clear();
        break;
    }
    return 0;
  }

  int enterSpan(MD_SPANTYPE type, void* detail) {
    switch (type) {
      case MD_SPAN_EM:
        enterMarked(kItalic, "*");
        break;
      case MD_SPAN_STRONG:
        enterMarked(kBold, "**");
        break;
      case MD_SPAN_U:
      case MD_SPAN_WIKILINK:
        pushStyle(kUnderline);
        break;
      case MD_SPAN_A: {
        const auto& href = static_cast<MD_SPAN_A_DETAIL*>(detail)->href;
        // Kept until the span ends, when the address is written behind the text. A non-empty
        // `links_` also tells text() to collect what the link shows.
        links_.emplace_back(href.text, href.size);
        linkText_.clear();
        pushStyle(kUnderline);
        break;
      }
      case MD_SPAN_IMG:
        write("[image: ");
        break;
      case MD_SPAN_CODE:
        enterMarked(kCode, "`");
        break;
      case MD_SPAN_DEL:
        enterMarked(kStrike, "~~");
        break;
      case MD_SPAN_LATEXMATH:
      case MD_SPAN_LATEXMATH_DISPLAY:
        break;
    }
    return 0;
  }

  int leaveSpan(MD_SPANTYPE type, void* /*detail*/) {
    switch (type) {
      case MD_SPAN_EM:
        leaveMarked("*");
        break;
      case MD_SPAN_STRONG:
        leaveMarked("**");
        break;
      case MD_SPAN_U:
      case MD_SPAN_WIKILINK:
        popStyle();
        break;
      case MD_SPAN_A:
        // The underline ends first, so the address in parentheses is not underlined with the text.
        popStyle();
        // An autolink shows its address already.
        if (links_.back() != linkText_ && links_.back() != "mailto:" + linkText_) write(" (" + links_.back() + ")");
        links_.pop_back();
        break;
      case MD_SPAN_IMG:
        write("]");
        break;
      case MD_SPAN_CODE:
        leaveMarked("`");
        break;
      case MD_SPAN_DEL:
        leaveMarked("~~");
        break;
      case MD_SPAN_LATEXMATH:
      case MD_SPAN_LATEXMATH_DISPLAY:
        break;
    }
    return 0;
  }

  int text(MD_TEXTTYPE type, std::string_view text) {
    switch (type) {
      case MD_TEXT_NULLCHAR:
        // The UTF-8 bytes of U+FFFD, the replacement character.
        write("\xEF\xBF\xBD");
        break;
      case MD_TEXT_BR:
      case MD_TEXT_SOFTBR:
        // A cell is laid out as one line, so a break inside it becomes a space.
        if (inTable_) {
          write(" ");
        } else {
          endLine();
        }
        break;
      case MD_TEXT_ENTITY:
        write(decodeEntity(text));
        break;
      case MD_TEXT_CODE:
        if (inCodeBlock_) {
          writeLines(text);
        } else {
          write(text);
        }
        break;
      default:
        if (!links_.empty()) linkText_ += text;
        write(text);
        break;
    }
    return 0;
  }

  // Handles a few names and numeric references; whatever else comes is returned as written. For
  // "&#x41;" the digits start at index 3 and are 6 - 4 = 2 long: "41" in base 16 is 65, giving
  // "A". For "&#65;" they start at index 2 and are 5 - 3 = 2 long.
  static std::string decodeEntity(std::string_view entity) {
    static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
        {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&nbsp;", " "}};
    for (const auto& [name, value] : kNamed) {
      if (entity == name) return std::string(value);
    }
    if (entity.size() > 3 && entity[1] == '#') {
      const bool hex = entity[2] == 'x' || entity[2] == 'X';
      const auto digits = std::string(entity.substr(hex ? 3 : 2, entity.size() - (hex ? 4 : 3)));
      const auto codePoint = std::strtol(digits.c_str(), nullptr, hex ? 16 : 10);
      utf8proc_uint8_t buffer[4];
      if (utf8proc_codepoint_valid(static_cast<utf8proc_int32_t>(codePoint))) {
        const auto length = utf8proc_encode_char(static_cast<utf8proc_int32_t>(codePoint), buffer);
        return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
      }
    }
    return std::string(entity);
  }

  // A new block: a blank line after the one before, unless it is the first of its container.
  void startBlock() {
    endLine();
    if (separate_) {
      // Inside a quote the blank line still shows the bar, so the quote does not look broken in
      // two.
      writeLinePrefix(true);
      out_ += '\n';
    }
    separate_ = false;
  }

  // Does nothing when no text stands on the line, so callers may end a line without checking. The
  // styles are reset before the break to keep them out of the next line's prefix, but remain in
  // `styles_` for write() to send again.
  void endLine() {
    if (atLineStart_) return;
    if (color_ && !styles_.empty()) out_ += "\x1b[0m";
    out_ += '\n';
    atLineStart_ = true;
  }

  void writeLinePrefix(bool blankLine) {
    std::string prefix;
    for (auto& container : containers_) {
      // A blank line takes the continuation and leaves the marker unused, so in a loose list the
      // blank line comes first and "• " then starts the line with the item's text.
      prefix += container.markerWritten || blankLine ? container.continuation : container.marker;
      if (!blankLine) container.markerWritten = true;
    }
    // Removes trailing spaces: "│ " becomes "│", and the indentation of a list disappears.
    if (blankLine) prefix.erase(prefix.find_last_not_of(' ') + 1);
    out_ += prefix;
  }

  // Where text outside the styles goes out: into the cell inside a table, else to the output.
  // Prefix and open styles are added just before a line's first text, so they belong to the
  // containers open at that moment.
  void write(std::string_view text) {
    if (text.empty()) return;
    if (inTable_) {
      table_.cell += text;
      return;
    }
    if (atLineStart_) {
      writeLinePrefix(false);
      if (color_) applyStyles();
      atLineStart_ = false;
    }
    out_ += text;
  }

  // A piece that does not end in a line break leaves its line open, and the next piece continues
  // it.
  void writeLines(std::string_view text) {
    while (!text.empty()) {
      const auto end = text.find('\n');
      write(text.substr(0, end));
      if (end == std::string_view::npos) break;
      if (atLineStart_) write(" ");  // an empty line of code keeps its place
      endLine();
      text.remove_prefix(end + 1);
    }
  }

  std::string styled(std::string_view style, std::string_view text) const {
    if (!color_) return std::string(text);
    return "\x1b[" + std::string(style) + "m" + std::string(text) + "\x1b[0m";
  }

  // A span styled with colour, or kept in its Markdown marks without.
  void enterMarked(std::string_view style, std::string_view mark) {
    if (color_) {
      pushStyle(style);
    } else {
      write(mark);
    }
  }
  void leaveMarked(std::string_view mark) {
    if (color_) {
      popStyle();
    } else {
      write(mark);
    }
  }

  void pushStyle(std::string_view style) {
    styles_.emplace_back(style);
    // At the start of a line nothing is sent yet, because write() sends all open styles after the
    // prefix.
    if (color_ && (inTable_ || !atLineStart_)) emitStyle(style);
  }

  void popStyle() {
    styles_.pop_back();
    if (!color_ || (atLineStart_ && !inTable_)) return;
    // Code 0 clears every style at once, so those still open are sent again: when italic ends
    // inside bold, "\x1b[0m" is followed by "\x1b[1m".
    emitStyle("0");
    applyStyles();
  }

  void applyStyles() {
    for (const auto& style : styles_) emitStyle(style);
  }

  void emitStyle(std::string_view style) {
    std::string sequence = "\x1b[" + std::string(style) + "m";
    if (inTable_) {
      table_.cell += sequence;
    } else {
      out_ += sequence;
    }
  }

  // Goes over the rows twice: first for the widest cell of each column, then to pad and write
  // them. A row with fewer cells than the widest is filled up with empty ones.
  void writeTable() {
    std::vector<std::size_t> widths;
    for (const auto& row : table_.rows) {
      if (widths.size() < row.size()) widths.resize(row.size(), 0);
      for (std::size_t column = 0; column < row.size(); ++column) {
        widths[column] = std::max(widths[column], displayWidth(row[column]));
      }
    }
    const auto separator = color_ ? styled(kDim, " │ ") : std::string(" │ ");
    for (std::size_t r = 0; r < table_.rows.size(); ++r) {
      const auto& row = table_.rows[r];
      std::string line;
      for (std::size_t column = 0; column < widths.size(); ++column) {
        const std::string cell = column < row.size() ? row[column] : std::string();
        const auto padding = widths[column] - displayWidth(cell);
        const auto align = column < table_.alignment.size() ? table_.alignment[column] : MD_ALIGN_DEFAULT;
        // The spaces left of the cell; the remainder goes to its right. A centred cell of 2
        // columns in a width of 5 has a padding of 3: 1 before, 2 after.
        const auto before = align == MD_ALIGN_RIGHT ? padding : align == MD_ALIGN_CENTER ? padding / 2 : 0;
        if (column > 0) line += separator;
        line += std::string(before, ' ') + cell + std::string(padding - before, ' ');
      }
      line.erase(line.find_last_not_of(' ') + 1);
      write(line);
      endLine();
      if (r + 1 == table_.headRows) {
        std::string rule;
        for (std::size_t column = 0; column < widths.size(); ++column) {
          // Three columns wide like the separator between cells, so the crossings stand under the
          // bars.
          if (column > 0) rule += "─┼─";
          for (std::size_t i = 0; i < widths[column]; ++i) rule += "─";
        }
        write(styled(kDim, rule));
        endLine();
      }
    }
  }

  bool color_;
  std::string out_;
  bool atLineStart_ = true;
  // Set when a block has ended: the next startBlock() then writes a blank line first.
  bool separate_ = false;
  bool inCodeBlock_ = false;
  bool inTable_ = false;
  std::vector<Container> containers_;
  std::vector<List> lists_;
  // Filled without colour too, so that each popStyle() finds its entry; only the sending depends
  // on `color_`.
  std::vector<std::string> styles_;
  std::vector<std::string> links_;
  std::string linkText_;
  Table table_;
};

bool isBlank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

// The fence a line opens or closes a fenced code block with (up to three spaces, then three or more
// backticks or tildes), or nothing.
std::string_view fenceOf(std::string_view line) {
  // Four or more spaces make an indented code block in CommonMark, not a fence.
  const auto start = line.find_first_not_of(' ');
  if (start == std::string_view::npos || start > 3) return {};
  const char mark = line[start];
  if (mark != '`' && mark != '~') return {};
  const auto end = line.find_first_not_of(mark, start);
  const auto length = (end == std::string_view::npos ? line.size() : end) - start;
  return length >= 3 ? line.substr(start, length) : std::string_view{};
}

}  // namespace

std::string renderMarkdown(std::string_view markdown, bool color) { return Renderer(color).render(markdown); }

void MarkdownStream::write(std::string_view delta) {
  pending_ += delta;
  std::size_t closed = 0;
  // Reads only lines whose break has arrived; a partial line waits in `pending_` and is read from
  // its start once complete.
  for (std::size_t end; (end = pending_.find('\n', scanned_)) != std::string::npos; scanned_ = end + 1) {
    const std::string_view line(pending_.data() + scanned_, end - scanned_);
    if (const auto fence = fenceOf(line); !fence.empty()) {
      if (fence_.empty()) {
        // A copy, since the text it was found in may be erased from `pending_` before the fence
        // closes. A later fence closes it only with the same mark, at least the same length and
        // nothing behind it: "```" does not end a block opened with "````".
        fence_ = fence;
      } else if (fence[0] == fence_[0] && fence.size() >= fence_.size() &&
                 isBlank(line.substr(line.find(fence) + fence.size()))) {
        fence_.clear();
      }
    } else if (fence_.empty() && isBlank(line)) {
      // Later blank lines overwrite this, so one call renders all closed blocks together.
      closed = end + 1;
    }
  }
  if (closed > 0) renderUpTo(closed);
}

// To be called after the last delta: it renders what is left even without a blank line or a
// closing fence, and skips a rest that is only spaces.
void MarkdownStream::finish() {
  if (!isBlank(pending_)) renderUpTo(pending_.size());
  out_.flush();
}

void MarkdownStream::renderUpTo(std::size_t end) {
  const auto rendered = renderMarkdown(std::string_view(pending_).substr(0, end), color_);
  pending_.erase(0, end);
  // Moves the position along with the erased text: with 10 bytes rendered and 14 read, 4 remain
  // read. finish() can render past the position, and the minimum then leaves it at 0 instead of
  // wrapping around.
  scanned_ -= std::min(scanned_, end);
  if (rendered.empty()) return;
  // Each piece is rendered on its own and begins without a blank line, so the one between two
  // pieces is added here.
  if (wroteBlock_) out_ << '\n';
  out_ << rendered << std::flush;
  wroteBlock_ = true;
}

}  // namespace velmora::cli
