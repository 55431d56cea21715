// Routing model: setting the media formats of channels and flows.
#include <cstring>

#include "zrm_internal.h"

namespace zrm {

// Marks the format as a set and stores the whole set, where the single-format setters below leave
// is_set at 0.
void set_audio_formats(tarvo_media_format_t *f, const tarvo_formats_t *formats)
{
    f->head.media_type = TARVO_MEDIA__AUDIO;
    f->head.is_set = 1;
    f->formats.audio_set = *formats;
}

// Empties the audio set field by field; the head is not written, so media type and is_set stay as
// they were.
void zero_audio_formats(tarvo_media_format_t *f)
{
    tarvo_formats_t &s = f->formats.audio_set;
    s.samplerate = 0;
    s.native = 0;
    s.num_non_pcm_encodings = 0;
    s.pcm_native = 0;
    s.pcm_map = 0;
}

void set_video_format(tarvo_media_format_t *f, const tarvo_video_format_t *format)
{
    f->head.media_type = TARVO_MEDIA__VIDEO;
    f->head.is_set = 0;
    tarvo_video_format_copy(&f->formats.video, format);
}

void set_ancil_format(tarvo_media_format_t *f, const tarvo_ancillary_format_t *format)
{
    f->head.media_type = TARVO_MEDIA__ANCIL;
    f->head.is_set = 0;
    tarvo_ancillary_format_copy(&f->formats.ancil, format);
}

// Writes only the encoding and leaves the sample rate alone, so this and set_audio_samplerate can
// be called in either order to build one format.
void set_audio_encoding(tarvo_media_format_t *f, tarvo_encoding_t encoding)
{
    f->head.media_type = TARVO_MEDIA__AUDIO;
    f->head.is_set = 0;
    f->formats.audio.encoding = encoding;
}

void set_audio_samplerate(tarvo_media_format_t *f, tarvo_samplerate_t rate)
{
    f->head.media_type = TARVO_MEDIA__AUDIO;
    f->head.is_set = 0;
    f->formats.audio.samplerate = rate;
}

void copy_group_name(const char *group_name, tarvo_secure_flow_group_name_t out)
{
    std::strncpy(out, group_name, TARVO_SECURE_FLOW_GROUP_NAME_LENGTH - 1);
    // strncpy writes no terminator when the name fills the room it is given, so the last byte is
    // set here.
    out[TARVO_SECURE_FLOW_GROUP_NAME_LENGTH - 1] = '\0';
}

} // namespace zrm
