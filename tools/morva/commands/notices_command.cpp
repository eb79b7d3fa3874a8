// morva notices hudson|jam: the notices in a message base, listed, or one of
// them in full as the user sees it on the BBS.
#include <cstdint>
#include <optional>

#include "commands/command_line.h"
#include "commands/commands.h"
#include "message_base/hudson_base.h"
#include "message_base/jam_base.h"
#include "msgbase/hudson_writer.h"
#include "screen/encoding.h"
#include "screen/notice_screen.h"
#include "screen/screen_forms.h"

namespace veskoran::morva {
namespace {

// Reads the headers of a Hudson or a JAM message base and prints them as a table, or prints one
// message in full. The command word picks a base-specific function, which parses its options and
// hands two reader lambdas to one shared template. That template filters the entries, keeps the
// one asked for and does the printing, so the two bases behave alike apart from the board. Text is
// fetched after the header pass has succeeded, using the entry that pass delivered. Errors travel
// back as a string and become an exit code through the tool's fail and usage calls.
constexpr char kNoticesHelp[] =
    "usage: morva notices hudson DIR [--board N] [--show K]\n"
    "       morva notices jam PATH [--show K]\n"
    "\n"
    "Lists the messages of a message base: number, board (Hudson), date, to,\n"
    "from and subject. DIR is the Hudson message base directory (MSGHDR.BBS,\n"
    "MSGTXT.BBS, ...); PATH is the JAM base's path without its extension.\n"
    "  --board N   only the messages of Hudson board N (1 to 200)\n"
    "  --show K    message number K in full, its table drawn as on the BBS\n";

// The heading and the rows both pad to these widths, so changing one here keeps the columns lined
// up.
constexpr std::size_t kNameColumns = 20;
constexpr std::size_t kDateColumns = 16;

// What the shared code needs to know about the request. An unset board means no filter; JAM passes
// a default Listing, which drops the board column and the filter together.
struct Listing {
  bool hudson = false;
  std::optional<unsigned> board;
};

// The widths 6 and 5 are the lengths of the heading words "number" and "board", and must follow
// them if those change. Names are converted to UTF-8 before padding, so the padding works on the
// text that is printed and not on the GB2312 bytes.
void listNotice(Tool& tool, const Listing& listing, const StoredNotice& notice) {
  tool.out << rightAligned(std::to_string(notice.number), 6) << "  ";
  if (listing.hudson) tool.out << rightAligned(std::to_string(notice.board), 5) << "  ";
  tool.out << paddedToWidth(notice.date, kDateColumns) << "  "
           << paddedToWidth(gb2312ToUtf8(notice.toName), kNameColumns) << "  "
           << paddedToWidth(gb2312ToUtf8(notice.fromName), kNameColumns) << "  "
           << gb2312ToUtf8(notice.subject) << '\n';
}

void listHeading(Tool& tool, const Listing& listing) {
  tool.out << "number  " << (listing.hudson ? "board  " : "") << paddedToWidth("date", kDateColumns) << "  "
           << paddedToWidth("to", kNameColumns) << "  " << paddedToWidth("from", kNameColumns)
           << "  subject\n";
}

// The header fields are plain GB2312 conversions, while the body goes through noticeTextForScreen,
// which prepares it for display; the blank line after the subject divides the two.
void showNotice(Tool& tool, const Listing& listing, const StoredNotice& notice, const std::string& text) {
  tool.out << "number:   " << notice.number << '\n';
  if (listing.hudson) tool.out << "board:    " << notice.board << '\n';
  tool.out << "date:     " << notice.date << '\n'
           << "from:     " << gb2312ToUtf8(notice.fromName) << '\n'
           << "to:       " << gb2312ToUtf8(notice.toName) << '\n'
           << "subject:  " << gb2312ToUtf8(notice.subject) << "\n\n"
           << noticeTextForScreen(text);
}

// Lists the entries as `readEntries` hands them, or shows entry `show`,
// whichever the command asks.
template <class Entry, class ReadEntries, class ReadText>
int listOrShow(Tool& tool, const Listing& listing, std::optional<std::uint32_t> show, const std::string& base,
               ReadEntries readEntries, ReadText readText) {
  std::size_t listed = 0;
  // A copy, because the entry is used after the header pass has ended: readText takes it to find
  // the message's text.
  std::optional<Entry> shown;
  std::string problem;
  const bool read = readEntries(
      [&](const Entry& entry) {
        const StoredNotice& notice = entry.notice;
        // The board test comes before the number test, so --board 3 --show 7 finds message 7 only
        // when it lies on board 3.
        if (listing.board && notice.board != *listing.board) return true;
        if (show) {
          // Read on past it all the same, so that every damaged entry is named.
          if (notice.number == *show && !shown) shown = entry;
          return true;
        }
        // The heading waits for the first row, so a base with nothing to list prints just "0
        // messages".
        if (listed++ == 0) listHeading(tool, listing);
        listNotice(tool, listing, notice);
        return true;
      },
      &problem);
  // A failed header pass ends the command even when the wanted message was already found. In a
  // listing, rows printed before the failure stay on the output, without a total.
  if (!read) return tool.fail("notices: " + problem);
  if (shown) {
    std::string text;
    if (!readText(*shown, &text, &problem)) return tool.fail("notices: " + problem);
    showNotice(tool, listing, shown->notice, text);
    return kExitDone;
  }
  // Reached with a number asked for but not met in the pass; the board is named too when it
  // narrowed the search.
  if (show) {
    return tool.fail("notices: " + base + ": no message number " + std::to_string(*show) +
                     (listing.board ? " on board " + std::to_string(*listing.board) : ""));
  }
  tool.out << listed << (listed == 1 ? " message\n" : " messages\n");
  return kExitDone;
}

// Returns false when the command must stop, with the exit code in `exit`. An absent option returns
// true and leaves `show` empty, which the template takes as a request for the list.
bool readShow(Tool& tool, const Arguments& arguments, std::optional<std::uint32_t>* show, int* exit) {
  if (!arguments.has("show")) return true;
  std::uint64_t number = 0;
  // The limit is the largest 32-bit value, so the cast below loses nothing: 4294967295 still fits.
  if (!parseUnsigned(arguments.option("show"), 0xFFFFFFFFu, &number)) {
    *exit = tool.fail("notices: --show \"" + arguments.option("show") + "\" is not a message number");
    return false;
  }
  *show = static_cast<std::uint32_t>(number);
  return true;
}

int hudsonNotices(Tool& tool, const Words& words) {
  Arguments arguments;
  std::string error;
  if (!parseArguments(words, {"board", "show"}, &arguments, &error)) return tool.usage("notices", error);
  if (arguments.positional.size() != 1) return tool.usage("notices", "hudson takes one DIR");
  const std::string& directory = arguments.positional[0];
  Listing listing;
  listing.hudson = true;
  if (arguments.has("board")) {
    std::uint64_t board = 0;
    // The parser is given the upper limit alone, so 0 has to be refused separately.
    if (!parseUnsigned(arguments.option("board"), HudsonInfo::kBoards, &board) || board == 0) {
      return tool.fail("notices: --board \"" + arguments.option("board") + "\" is not a board from 1 to 200");
    }
    listing.board = static_cast<unsigned>(board);
  }
  std::optional<std::uint32_t> show;
  int exit = kExitFailed;
  if (!readShow(tool, arguments, &show, &exit)) return exit;
  // The entry type is spelled out because it cannot be deduced: the template uses it inside its
  // body, not as the type of a parameter.
  return listOrShow<HudsonEntry>(
      tool, listing, show, directory,
      [&](const HudsonVisitor& visit, std::string* problem) {
        return readHudsonHeaders(tool.files, directory, visit, problem);
      },
      [&](const HudsonEntry& entry, std::string* text, std::string* why) {
                      return readHudsonText(tool.files, directory, entry, text, why);
                    });
}

int jamNotices(Tool& tool, const Words& words) {
  Arguments arguments;
  std::string error;
  if (!parseArguments(words, {"show"}, &arguments, &error)) return tool.usage("notices", error);
  if (arguments.positional.size() != 1) return tool.usage("notices", "jam takes one PATH");
  const std::string& basePath = arguments.positional[0];
  std::optional<std::uint32_t> show;
  int exit = kExitFailed;
  if (!readShow(tool, arguments, &show, &exit)) return exit;
  return listOrShow<JamEntry>(
      tool, Listing{}, show, basePath,
      [&](const JamVisitor& visit, std::string* problem) {
        // JAM has two channels for trouble: notes go to stderr as they come, while `problem`
        // carries the reason when the reader returns false.
        return readJamHeaders(
            tool.files, basePath, visit,
            [&tool](const std::string& note) { tool.err << "morva: notices: " << note << '\n'; }, problem);
      },
      [&](const JamEntry& entry, std::string* text, std::string* why) {
                      return readJamText(tool.files, basePath, entry, text, why);
                    });
}

}  // namespace

int noticesCommand(Tool& tool, const Words& words) {
  // An empty word list also sets `help`, which keeps words[0] below from being read when there is
  // none; that case then ends as a usage error instead of printing the help.
  bool help = words.empty() || words[0] == "--help" || words[0] == "-h";
  // --help counts at any position, but -h just as the first word.
  for (const std::string& word : words) help = help || word == "--help";
  if (help) {
    if (words.empty()) return tool.usage("notices", "needs hudson or jam");
    tool.out << kNoticesHelp;
    return kExitDone;
  }
  Words rest(words.begin() + 1, words.end());
  if (words[0] == "hudson") return hudsonNotices(tool, rest);
  if (words[0] == "jam") return jamNotices(tool, rest);
  return tool.usage("notices", "unknown base \"" + words[0] + "\"; hudson or jam");
}

}  // namespace veskoran::morva
