// The manual's window content: a contents list of the manual's headings beside the text,
// whose pictures are shown at most as wide as the text's room, so that none needs a
// sideways scroll.
//
// Contract:
//   - The contents list holds the document's headings of levels 1 to 3 in their order; a
//     click on one scrolls the text so that the heading stands at its top (at once, or as
//     soon as the background layout of the text has reached a page below it).
//   - A picture wider than the text's room is scaled down to it, keeping its proportions,
//     and again after every change of the window's width; a smaller one keeps its size.
#pragma once

#include <QSplitter>
#include <QUrl>

class QListWidget;
class QTextBrowser;
class QTimer;

class TManualView : public QSplitter {
  Q_OBJECT

 public:
  // Source: the manual in Markdown, a file or a resource.
  explicit TManualView(const QUrl& Source, QWidget* Parent = nullptr);

  QListWidget* Contents;
  QTextBrowser* Text;

  // Scrolls the text to the heading of the contents list's row Row.
  void ShowHeading(int Row);
  // Fits the pictures to the text's present width.
  void FitPictures();

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void FillContents();
  void ScrollToPendingAnchor();
  QTimer* FFitTimer;
  // The heading to bring to the top once the text is laid out so far; empty when shown.
  QString FPendingAnchor;
};
