// libencode: turns RGBA frames and interleaved 16-bit stereo audio into a video file (H.264 with
// libx264 where FFmpeg has it, else another H.264 encoder or MPEG-4 part 2; AAC audio; the
// container follows the file name, MP4 by default). One video at a time. The supply functions take
// what they get and return: a video frame is converted to the encoder's YUV at once (in bands on
// a few threads), audio copied; the library's own thread encodes and writes, in the order of the
// calls, so that the caller draws the next frame meanwhile (at most a few frames wait). A failure
// there fails the next supply call. Results: 0 on success, non-zero on failure.
//
// x264 at quality (crf) 23 with the preset "ultrafast" (rendering runs at several times real time
// beside the drawing); QVANE_ENCODE_PRESET names another preset.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "yuv.hpp"

#define ENCODE_API extern "C" __attribute__((visibility("default")))

namespace {

// Video frames that may wait for the encoding thread.
constexpr int max_waiting_frames = 3;

struct Job {
    AVFrame* video = nullptr;  // a converted frame, else audio
    std::vector<std::uint8_t> data;
};

struct Encoder {
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* video_stream = nullptr;
    AVStream* audio_stream = nullptr;
    SwrContext* swr = nullptr;
    AVFrame* audio_frame = nullptr;
    AVPacket* packet = nullptr;
    int width = 0, height = 0;
    int audio_frame_size = 0;
    std::int64_t next_video_pts = 0;
    std::int64_t next_audio_pts = 0;
    bool header_written = false;

    // The encoding thread and what it is given.
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Job> jobs;
    std::vector<AVFrame*> spare_frames;  // converted frames the encoder is done with
    int waiting_frames = 0;
    yuv::Converter converter;
    bool busy = false;
    bool stopping = false;
    bool failed = false;
};

Encoder* current = nullptr;

// The encoding thread's loop (below).
void run_jobs(Encoder* e);

void report(const char* what, int err) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(err, text, sizeof text);
    std::fprintf(stderr, "libencode: %s: %s\n", what, text);
}

void release(Encoder* e) {
    if (!e) return;
    if (e->format) {
        if (e->header_written) av_write_trailer(e->format);
        if (!(e->format->oformat->flags & AVFMT_NOFILE) && e->format->pb) avio_closep(&e->format->pb);
        avformat_free_context(e->format);
    }
    avcodec_free_context(&e->video);
    avcodec_free_context(&e->audio);
    swr_free(&e->swr);
    for (AVFrame*& f : e->spare_frames) av_frame_free(&f);
    for (Job& j : e->jobs) av_frame_free(&j.video);
    av_frame_free(&e->audio_frame);
    av_packet_free(&e->packet);
    delete e;
}

// Sends a frame (nullptr: flush) and writes every packet the encoder gives back.
int encode(Encoder* e, AVCodecContext* ctx, AVStream* stream, AVFrame* frame) {
    int r = avcodec_send_frame(ctx, frame);
    if (r < 0) {
        report("sending a frame", r);
        return r;
    }
    for (;;) {
        r = avcodec_receive_packet(ctx, e->packet);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
        if (r < 0) {
            report("receiving a packet", r);
            return r;
        }
        av_packet_rescale_ts(e->packet, ctx->time_base, stream->time_base);
        e->packet->stream_index = stream->index;
        r = av_interleaved_write_frame(e->format, e->packet);
        if (r < 0) {
            report("writing a packet", r);
            return r;
        }
    }
}

const AVCodec* find_video_encoder() {
    if (const AVCodec* c = avcodec_find_encoder_by_name("libx264")) return c;
    if (const AVCodec* c = avcodec_find_encoder(AV_CODEC_ID_H264)) return c;
    return avcodec_find_encoder(AV_CODEC_ID_MPEG4);
}

int open_video(Encoder* e, int width, int height, int fps) {
    const AVCodec* codec = find_video_encoder();
    if (!codec) return -1;
    e->video_stream = avformat_new_stream(e->format, nullptr);
    e->video = avcodec_alloc_context3(codec);
    if (!e->video_stream || !e->video) return -1;
    AVCodecContext* c = e->video;
    c->width = width;
    c->height = height;
    c->time_base = AVRational{1, fps};
    c->framerate = AVRational{fps, 1};
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->gop_size = fps * 2;
    c->thread_count = 0;
    if (std::strcmp(codec->name, "libx264") == 0) {
        const char* preset = std::getenv("QVANE_ENCODE_PRESET");
        av_opt_set(c->priv_data, "preset", preset && *preset ? preset : "ultrafast", 0);
        av_opt_set(c->priv_data, "crf", "23", 0);
    } else {
        c->bit_rate = 12'000'000;
    }
    if (e->format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int r = avcodec_open2(c, codec, nullptr);
    if (r < 0) {
        report("opening the video encoder", r);
        return r;
    }
    r = avcodec_parameters_from_context(e->video_stream->codecpar, c);
    if (r < 0) return r;
    e->video_stream->time_base = c->time_base;
    e->video_stream->avg_frame_rate = c->framerate;
    return 0;
}

int open_audio(Encoder* e, int sample_rate) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) return -1;
    e->audio_stream = avformat_new_stream(e->format, nullptr);
    e->audio = avcodec_alloc_context3(codec);
    if (!e->audio_stream || !e->audio) return -1;
    AVCodecContext* c = e->audio;
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = sample_rate;
    c->bit_rate = 192'000;
    av_channel_layout_default(&c->ch_layout, 2);
    c->time_base = AVRational{1, sample_rate};
    if (e->format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int r = avcodec_open2(c, codec, nullptr);
    if (r < 0) {
        report("opening the audio encoder", r);
        return r;
    }
    r = avcodec_parameters_from_context(e->audio_stream->codecpar, c);
    if (r < 0) return r;
    e->audio_stream->time_base = c->time_base;
    e->audio_frame_size = c->frame_size > 0 ? c->frame_size : 1024;

    e->audio_frame = av_frame_alloc();
    if (!e->audio_frame) return -1;
    e->audio_frame->format = c->sample_fmt;
    e->audio_frame->nb_samples = e->audio_frame_size;
    e->audio_frame->sample_rate = sample_rate;
    r = av_channel_layout_copy(&e->audio_frame->ch_layout, &c->ch_layout);
    if (r < 0) return r;
    r = av_frame_get_buffer(e->audio_frame, 0);
    if (r < 0) return r;

    AVChannelLayout stereo;
    av_channel_layout_default(&stereo, 2);
    r = swr_alloc_set_opts2(&e->swr, &c->ch_layout, c->sample_fmt, sample_rate, &stereo, AV_SAMPLE_FMT_S16,
                            sample_rate, 0, nullptr);
    av_channel_layout_uninit(&stereo);
    if (r < 0) return r;
    return swr_init(e->swr);
}

}  // namespace

ENCODE_API int start_encoding(const char* path, int width, int height, int frame_rate, int sample_rate) {
    if (current) return -1;  // one video at a time
    av_log_set_level(AV_LOG_ERROR);
    if (!path || width <= 0 || height <= 0 || width % 2 || height % 2 || frame_rate <= 0 || sample_rate <= 0) return -1;
    auto* e = new Encoder();
    e->width = width;
    e->height = height;
    int r = avformat_alloc_output_context2(&e->format, nullptr, nullptr, path);
    if (r < 0 || !e->format) r = avformat_alloc_output_context2(&e->format, nullptr, "mp4", path);
    if (r < 0 || !e->format) {
        release(e);
        return -1;
    }
    e->packet = av_packet_alloc();
    if (!e->packet || open_video(e, width, height, frame_rate) < 0 || open_audio(e, sample_rate) < 0) {
        release(e);
        return -1;
    }
    if (!(e->format->oformat->flags & AVFMT_NOFILE)) {
        r = avio_open(&e->format->pb, path, AVIO_FLAG_WRITE);
        if (r < 0) {
            report("opening the output file", r);
            release(e);
            return -1;
        }
    }
    r = avformat_write_header(e->format, nullptr);
    if (r < 0) {
        report("writing the header", r);
        release(e);
        return -1;
    }
    e->header_written = true;
    e->thread = std::thread(run_jobs, e);
    current = e;
    return 0;
}

ENCODE_API int get_audio_frame_size() { return current ? current->audio_frame_size : 0; }

namespace {

int encode_video(Encoder* e, AVFrame* frame) {
    frame->pts = e->next_video_pts++;
    return encode(e, e->video, e->video_stream, frame) < 0 ? -1 : 0;
}

int encode_audio(Encoder* e, const std::uint8_t* samples) {
    if (av_frame_make_writable(e->audio_frame) < 0) return -1;
    const std::uint8_t* in[1] = {samples};
    int got = swr_convert(e->swr, e->audio_frame->data, e->audio_frame_size, in, e->audio_frame_size);
    if (got != e->audio_frame_size) return -1;
    e->audio_frame->pts = e->next_audio_pts;
    e->next_audio_pts += e->audio_frame_size;
    return encode(e, e->audio, e->audio_stream, e->audio_frame) < 0 ? -1 : 0;
}

void run_jobs(Encoder* e) {
    std::unique_lock lock(e->mutex);
    for (;;) {
        e->changed.wait(lock, [e] { return !e->jobs.empty() || e->stopping; });
        if (e->jobs.empty()) return;
        Job job = std::move(e->jobs.front());
        e->jobs.pop_front();
        e->busy = true;
        bool skip = e->failed;
        lock.unlock();
        int r = skip ? -1 : job.video ? encode_video(e, job.video) : encode_audio(e, job.data.data());
        lock.lock();
        e->busy = false;
        if (r != 0) e->failed = true;
        if (job.video) {
            --e->waiting_frames;
            e->spare_frames.push_back(job.video);
        }
        e->changed.notify_all();
    }
}

void push_job(Encoder* e, Job job) {
    std::lock_guard lock(e->mutex);
    e->jobs.push_back(std::move(job));
    e->changed.notify_all();
}

// Converts the pixels into a frame of their own for the encoding thread; waits while too many
// frames wait.
int queue_video(Encoder* e, const std::uint8_t* rgba) {
    AVFrame* frame = nullptr;
    {
        std::unique_lock lock(e->mutex);
        e->changed.wait(lock, [e] { return e->waiting_frames < max_waiting_frames || e->failed; });
        if (e->failed) return -1;
        ++e->waiting_frames;
        if (!e->spare_frames.empty()) {
            frame = e->spare_frames.back();
            e->spare_frames.pop_back();
        }
    }
    const auto give_up = [e, &frame] {
        av_frame_free(&frame);
        std::lock_guard lock(e->mutex);
        --e->waiting_frames;
        return -1;
    };
    if (!frame) {
        frame = av_frame_alloc();
        if (!frame) return give_up();
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = e->width;
        frame->height = e->height;
        if (av_frame_get_buffer(frame, 0) < 0) return give_up();
    }
    // The encoder may still hold the buffers of a frame it was given before.
    if (av_frame_make_writable(frame) < 0) return give_up();
    e->converter.convert(rgba, e->width, e->height, {frame->data[0], frame->data[1], frame->data[2]},
                         {frame->linesize[0], frame->linesize[1], frame->linesize[2]});
    Job job;
    job.video = frame;
    push_job(e, std::move(job));
    return 0;
}

// Copies the samples into a job for the encoding thread.
int queue_audio(Encoder* e, const void* samples, std::size_t size) {
    {
        std::lock_guard lock(e->mutex);
        if (e->failed) return -1;
    }
    Job job;
    job.data.assign(static_cast<const std::uint8_t*>(samples), static_cast<const std::uint8_t*>(samples) + size);
    push_job(e, std::move(job));
    return 0;
}

// Waits until the encoding thread has done everything given so far, and ends it.
void finish_jobs(Encoder* e) {
    {
        std::lock_guard lock(e->mutex);
        e->stopping = true;
    }
    e->changed.notify_all();
    if (e->thread.joinable()) e->thread.join();
}

}  // namespace

ENCODE_API int supply_video_data(const void* pixels) {
    Encoder* e = current;
    if (!e || !pixels) return -1;
    return queue_video(e, static_cast<const std::uint8_t*>(pixels));
}

ENCODE_API int supply_audio_data(const void* samples) {
    Encoder* e = current;
    if (!e || !samples) return -1;
    return queue_audio(e, samples, static_cast<std::size_t>(e->audio_frame_size) * 2 * sizeof(std::int16_t));
}

ENCODE_API void stop_encoding() {
    Encoder* e = current;
    if (!e) return;
    current = nullptr;
    finish_jobs(e);
    encode(e, e->video, e->video_stream, nullptr);
    encode(e, e->audio, e->audio_stream, nullptr);
    release(e);
}
