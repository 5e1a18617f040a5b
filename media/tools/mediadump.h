// mediadump: prints what the media libraries read from a file, so each decoder can be compared
// with the references from the shell. One verb a file (dump_<verb>.cpp), each a row of the
// table in media/tools/mediadump.cpp. Covered by media/tools/test/mediadump_test.py.
#pragma once

#include <cstdint>
#include <string>

namespace audio {
struct Audio_Stream;
struct Source;
enum class Error : uint8_t;
} // namespace audio
namespace audiofile {
struct Openers;
} // namespace audiofile

namespace mediadump {

// A verb's entry: argv[0] is the verb, the rest its arguments; returns the exit status
// (0 success, 1 a file that could not be read, 2 a usage error).
using Verb_Main = int (*)(int argc, char** argv);

struct Verb {
    const char* name;
    const char* usage;   // the arguments, e.g. "FILE"
    const char* summary; // one line
    Verb_Main main;
};

int framemd5_main(int argc, char** argv);
int info_main(int argc, char** argv);
int packets_main(int argc, char** argv);
int pcm_main(int argc, char** argv);
int subs_main(int argc, char** argv);
int tags_main(int argc, char** argv);

// Opens the file at path as a source, as every verb does: a pipe (or anything else that
// cannot be read at a place: a terminal, a socket) is read front to back once into an unlinked
// temporary file, which this and every later open of the same path reads, since the readers
// look ahead and back (a length at the end, an index). Io when it cannot be opened or kept.
audio::Error source_open(const char* path, audio::Source* out);
// The openers open_sound uses by default.
const audiofile::Openers& openers();
// Opens the sound at path through the subsystem's own opener; on failure prints
// "mediadump: PATH: ERROR" on standard error and returns null with *error set.
audio::Audio_Stream* open_sound(const char* path, audio::Error* error,
                                const audiofile::Openers& with = openers());
// "1 damaged stretch", "N damaged stretches".
std::string stretches(int64_t n);
// On standard error, what a container reader met: the damage it passed over ("N damaged
// stretch(es) passed over, the first after T s"; nothing for none), a file cut short.
void tell_passed_over(const char* path, int64_t damaged, int64_t first_ns);
void tell_cut_short(const char* path);
// Whether standard output took everything written to it; the first time it did not, says so
// ("mediadump: write error: TEXT") on standard error, once however often asked.
bool output_ok();
// What an open's error means for the person: the system's reason when the file could not be
// reached (no such file, no permission), else the error's name.
const char* open_error(const char* path, audio::Error e);
// "mediadump: usage: mediadump VERB USAGE" on standard error; returns 2.
int usage_error(const Verb_Main verb);

} // namespace mediadump
