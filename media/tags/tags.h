// Tags and cover pictures of the containers whose metadata is not ID3 or Vorbis comments,
// mapped to the common upper-case keys of the Metadata: the items of an MP4 meta/ilst box and
// the segment tags, title and cover attachments of a Matroska file; and the tags of a file read
// without opening its sound (Matroska, MP4, Ogg), for a coding not decoded here. Source:
// tags.cpp. Covered by media/tags/test/tags_test.cpp and media/tools/test/tags_test.py.
#pragma once

#include "media/audio/audio.h"
#include "media/audio/source.h"
#include "media/mkv/mkv.h"
#include "media/mp4/mp4.h"

namespace tags {

// ilst items in file order: text items (UTF-8) under the keys of their atoms, track and disc
// numbers as "N" or "N/TOTAL", covr items as front-cover pictures; other items are left out.
void from_mp4(const mp4::Mp4_File& f, audio::Metadata& m);
// The segment title as TITLE, then the segment tags, their standard names mapped to the common
// keys and any other name kept as written; image attachments as pictures (front cover for a
// file name beginning "cover").
void from_mkv(const mkv::Mkv_File& f, audio::Metadata& m);
// Reads the tags of a Matroska, MP4 or Ogg (Vorbis or Opus comments) file into m without
// opening its sound. Not_Recognised for other files; the container readers' errors otherwise.
audio::Error read_container_tags(audio::Source& s, audio::Metadata& m);

} // namespace tags
