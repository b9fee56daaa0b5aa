#pragma once
// A check box whose title carries a name of any length (a folder's): given less room than
// its whole title, it shows the title shortened in the middle, never cut, and offers the
// whole title as its tooltip and accessible name. Plain text only.

#include <QCheckBox>

namespace keldwick {

class ElidedCheckBox final : public QCheckBox {
    Q_OBJECT

public:
    explicit ElidedCheckBox(const QString& text, QWidget* parent = nullptr);

    const QString& fullText() const { return full_; }
    // As wide as the whole title; no narrower than the box and a few letters.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit();
    // The room the box, its spacing and the margins take beside the title.
    int chrome() const;

    QString full_;
};

}  // namespace keldwick
