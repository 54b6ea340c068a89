#pragma once

class EPAudioPlayer;

// Gives a transcript cell the record's player; the detail screen creates it on first use.
class KitDetailCellDelegate {
public:
    virtual ~KitDetailCellDelegate() = default;
    virtual EPAudioPlayer& player() = 0;
};
