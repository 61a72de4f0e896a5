#pragma once

#include <QPoint>
#include <QString>

#include <array>
#include <memory>

/// A box in content pixels, right and bottom exclusive. While an edge is dragged past the other
/// one, left may exceed right until the box is normalised.
struct SBox
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    bool Contains(QPoint p) const
    {
        return left <= p.x() && p.x() < right && top <= p.y() && p.y() < bottom;
    }
    void Normalise();
    bool operator==(const SBox &) const = default;
};

/// One field marked on the sample: its columns and the box that shows them.
struct SFieldBox
{
    SBox box;
    bool placed = false; // false until the box has been laid on the column grid
    QString name;
    qint32 first = 0; // the field's first column
    qint32 end = 0;   // the column just after its last one
    bool dragging = false;
    bool hover = false;
};

inline constexpr int kFieldPositions = 16;
using FieldPositions = std::array<std::unique_ptr<SFieldBox>, kFieldPositions>;
