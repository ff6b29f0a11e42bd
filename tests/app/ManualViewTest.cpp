// The manual's window on the manual itself: a contents list that leads to each section,
// and pictures no wider than the text's room, at any width of the window.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QListWidget>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextFragment>
#include <QTextImageFormat>

#include "EventLoopWait.h"
#include "app/uManualView.h"
#include "app/uWindowMenus.h"

namespace {

// The widest picture of the text, in the document's pixels; 0 without pictures.
double WidestPicture(const QTextBrowser& Text, int& Pictures) {
  double Widest = 0;
  Pictures = 0;
  for (QTextBlock Block = Text.document()->begin(); Block.isValid(); Block = Block.next()) {
    for (auto Fragment = Block.begin(); !Fragment.atEnd(); ++Fragment) {
      const QTextCharFormat Format = Fragment.fragment().charFormat();
      if (!Format.isImageFormat()) continue;
      ++Pictures;
      Widest = std::max(Widest, Format.toImageFormat().width());
    }
  }
  return Widest;
}

TEST(ManualView, ContentsAndPicturesThatFit) {
  const QString File = ManualFile();
  ASSERT_FALSE(File.isEmpty()) << "the source tree's manual";
  TManualView View(QUrl::fromLocalFile(File));
  for (const int Width : {900, 1400, 600}) {
    SCOPED_TRACE(Width);
    View.resize(Width, 700);
    View.show();
    QCoreApplication::processEvents();
    View.FitPictures();
    int Pictures = 0;
    const double Widest = WidestPicture(*View.Text, Pictures);
    EXPECT_GE(Pictures, 5);
    EXPECT_GT(Widest, 0) << "every picture has a width";
    EXPECT_LE(Widest, View.Text->viewport()->width());
  }

  const QList<QListWidgetItem*> Found = View.Contents->findItems("Compensation", Qt::MatchContains);
  ASSERT_FALSE(Found.isEmpty());
  EXPECT_GE(View.Contents->count(), 8);
  View.Text->verticalScrollBar()->setValue(0);
  View.ShowHeading(View.Contents->row(Found.front()));
  // The heading comes to the top of the text, once the layout has reached it.
  const auto TopText = [&] {
    for (int Y = 2; Y < 40; Y += 2) {
      const QString Text = View.Text->cursorForPosition(QPoint(40, Y)).block().text().trimmed();
      if (!Text.isEmpty()) return Text;
    }
    return QString();
  };
  EXPECT_TRUE(WaitFor([&] { return TopText() == Found.front()->text().trimmed(); }, 5000))
      << TopText().toStdString();
  EXPECT_GT(View.Text->verticalScrollBar()->value(), 0);
}

}  // namespace
