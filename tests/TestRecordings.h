#pragma once
// Recordings for the player's tests, made by the encoder stage: a minute of noise (so that any
// stretch of it can be told from any other), repeated to any length; or noise that differs in
// every second, so that what is heard tells where it is.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "audio/MMBlade.h"

// Stereo PCM of 44100 Hz made by `fill` (blocks of 2048 frames, interleaved, the first frame's
// index given), encoded by the encoder stage into a bare MP3 stream.
inline std::string EncodePcm(TMMBitrates rate, long frames,
                             const std::function<void(long, std::vector<int16_t>&)>& fill) {
  static int made = 0;
  const std::filesystem::path file =
      std::filesystem::path(TEST_DATA_DIR) /
      ("encoded_" + std::to_string(getpid()) + "_" + std::to_string(++made) + ".mp3");
  TMMDSPComponent source;
  TMMMP3Encoder enc;
  source.SetOutput(&enc);
  WAVEFORMATEX f{};
  BuildPCMFormat(&f, 16, 2, 44100);
  source.SetWaveFormat(&f);
  enc.SetBitrate(rate);
  enc.SetFileName(file.string());
  enc.Opened();
  enc.Started();
  std::vector<int16_t> pcm(4096);
  TMMChainBuffer b{};
  b.lpData = reinterpret_cast<char*>(pcm.data());
  b.dwBufferLength = b.dwBytesRecorded = static_cast<uint32_t>(pcm.size() * 2);
  for (long done = 0; done < frames; done += 2048) {
    fill(done, pcm);
    enc.BufferReady(&b);
  }
  enc.Stopped();
  enc.Closed();
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  std::filesystem::remove(file);
  return bytes;
}

// A minute of programme made by the encoder stage: noise, so that any stretch of it can be
// told from any other.
inline std::string EncodedMinute(TMMBitrates rate) {
  static std::map<TMMBitrates, std::string> made;
  if (auto it = made.find(rate); it != made.end()) return it->second;
  std::mt19937 noise(7);
  made[rate] = EncodePcm(rate, 44100L * 60, [&](long, std::vector<int16_t>& pcm) {
    for (int16_t& s : pcm) s = static_cast<int16_t>(static_cast<int>(noise() % 16000) - 8000);
  });
  return made[rate];
}

// A recording of `seconds` seconds in which every second sounds different (noise drawn afresh
// for each second and `seed`): what is heard tells where in the recording it is, and in which
// recording.
inline void WriteTimedRecording(const std::filesystem::path& path, int seconds, unsigned seed) {
  static std::map<std::pair<int, unsigned>, std::string> made;
  std::string& bytes = made[{seconds, seed}];
  if (bytes.empty()) {
    std::mt19937 noise;
    long second = -1;
    bytes = EncodePcm(br128, 44100L * seconds, [&](long first, auto& pcm) {
      for (size_t i = 0; i < pcm.size(); i += 2) {
        const long frame = first + static_cast<long>(i / 2);
        if (frame / 44100 != second) {
          second = frame / 44100;
          noise.seed(seed * 100000u + static_cast<unsigned>(second));
        }
        pcm[i] = pcm[i + 1] = static_cast<int16_t>(static_cast<int>(noise() % 16000) - 8000);
      }
    });
  }
  std::ofstream(path, std::ios::binary) << bytes;
}

// A recording of `minutes` minutes: the encoded minute again and again (bare CBR streams join).
inline void WriteRecording(const std::filesystem::path& path, int minutes,
                           TMMBitrates rate = br128) {
  const std::string minute = EncodedMinute(rate);
  std::ofstream out(path, std::ios::binary);
  for (int m = 0; m < minutes; ++m) out << minute;
}
