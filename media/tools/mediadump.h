// mediadump: prints what the media libraries read from a file, so each decoder can be compared
// with the references from the shell. One verb a file (dump_<verb>.cpp), each a row of the
// table in media/tools/mediadump.cpp. Covered by media/tools/test/mediadump_test.py.
#pragma once

#include <cstdint>
#include <string>

namespace audio {
struct Audio_Stream;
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

// The openers open_sound uses by default.
const audiofile::Openers& openers();
// Opens the sound at path through the subsystem's own opener; on failure prints
// "mediadump: PATH: ERROR" on standard error and returns null with *error set.
audio::Audio_Stream* open_sound(const char* path, audio::Error* error,
                                const audiofile::Openers& with = openers());
// "1 damaged stretch", "N damaged stretches".
std::string stretches(int64_t n);
// What an open's error means for the person: the system's reason when the file could not be
// reached (no such file, no permission), else the error's name.
const char* open_error(const char* path, audio::Error e);
// "mediadump: usage: mediadump VERB USAGE" on standard error; returns 2.
int usage_error(const Verb_Main verb);

} // namespace mediadump
