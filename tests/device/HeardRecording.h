#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// Where a recording of what a sink played comes from in one file, in 20 ms blocks: pieces
// of continuous playback. Silence is left out, so that a pause that loses or repeats
// nothing stays inside one piece.
class HeardRecording {
public:
    static constexpr int kRate = 16000;
    static constexpr int64_t kBlock = kRate / 50;

    struct Piece {
        int64_t firstOffset = 0; // file position of the first recognised block
        int64_t endOffset = 0;   // file position after the last recognised block
        int64_t startOffset = 0; // file position where the piece began to be heard
        int64_t drift = 0;       // file position minus position in the silence-free recording
        int64_t lastDrift = 0;
        int64_t widestDriftStep = 0; // samples lost or repeated inside the piece
        size_t firstBlock = 0, lastBlock = 0;
        int64_t beginIndex = 0;    // recording index where the piece began to be heard
        int64_t silenceBefore = 0; // samples of the silence it followed (0: it followed on)
    };

    explicit HeardRecording(const std::vector<int16_t>& recording);

    const std::vector<std::pair<size_t, size_t>>& silence() const { return m_silence; }

    // Position in the recording with every silent run before it left out.
    int64_t heardIndex(int64_t at) const;
    bool quietWithin(int64_t from, int64_t to) const;
    // The pieces of a file, from where each block of the recording was found in it.
    std::vector<Piece> pieces(const std::vector<std::optional<int64_t>>& blocks) const;
    // The piece a recording index lies in.
    static std::optional<size_t> pieceAt(const std::vector<Piece>& pieces, int64_t at);

private:
    std::vector<std::pair<size_t, size_t>> m_silence;
};
