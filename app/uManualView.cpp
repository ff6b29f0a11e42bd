// The manual's view: the contents list and the text with its pictures fitted.
#include "app/uManualView.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QFileInfo>
#include <QImage>
#include <QListWidget>
#include <QPixmap>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QTimer>
#include <algorithm>
#include <vector>

namespace {

// The anchor of each heading, in the list's rows.
constexpr int AnchorRole = Qt::UserRole;

// A picture's own size, as the browser loads it; empty when it cannot be loaded.
QSize NaturalSize(QTextDocument& Document, const QString& Name) {
  const QVariant Resource = Document.resource(QTextDocument::ImageResource, QUrl(Name));
  if (Resource.canConvert<QImage>()) {
    const QImage Image = Resource.value<QImage>();
    if (!Image.isNull()) return Image.size();
  }
  if (Resource.canConvert<QPixmap>()) return Resource.value<QPixmap>().size();
  return {};
}

}  // namespace

TManualView::TManualView(const QUrl& Source, QWidget* Parent) : QSplitter(Qt::Horizontal, Parent) {
  Contents = new QListWidget;
  Contents->setObjectName("Contents");
  Contents->setToolTip("The manual's sections; a click shows one");
  Text = new QTextBrowser;
  Text->setOpenExternalLinks(true);
  if (Source.isLocalFile()) Text->setSearchPaths({QFileInfo(Source.toLocalFile()).absolutePath()});
  Text->setSource(Source, QTextDocument::MarkdownResource);
  addWidget(Contents);
  addWidget(Text);
  setStretchFactor(0, 0);
  setStretchFactor(1, 1);
  setSizes({220, 680});
  FillContents();

  FFitTimer = new QTimer(this);
  FFitTimer->setSingleShot(true);
  FFitTimer->setInterval(50);
  connect(FFitTimer, &QTimer::timeout, this, [this] { FitPictures(); });
  Text->viewport()->installEventFilter(this);
  connect(Text->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged,
          this, [this] { ScrollToPendingAnchor(); });
  // A scroll of the user's own ends the wait for the heading.
  connect(Text->verticalScrollBar(), &QScrollBar::sliderPressed, this,
          [this] { FPendingAnchor.clear(); });
  connect(Contents, &QListWidget::currentRowChanged, this, [this](int Row) { ShowHeading(Row); });
  connect(Contents, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* Item) { ShowHeading(Contents->row(Item)); });
  FitPictures();
}

void TManualView::FillContents() {
  Contents->clear();
  for (QTextBlock Block = Text->document()->begin(); Block.isValid(); Block = Block.next()) {
    const int Level = Block.blockFormat().headingLevel();
    if (Level < 1 || Level > 3) continue;
    // An anchor on the heading, so that the browser itself scrolls to it.
    const QString Anchor = QString("section-%1").arg(Contents->count());
    QTextCursor Cursor(Block);
    Cursor.select(QTextCursor::BlockUnderCursor);
    QTextCharFormat Format;
    Format.setAnchor(true);
    Format.setAnchorNames({Anchor});
    Cursor.setPosition(Block.position());
    Cursor.setPosition(Block.position() + Block.length() - 1, QTextCursor::KeepAnchor);
    Cursor.mergeCharFormat(Format);
    auto* Item = new QListWidgetItem(QString(2 * (Level - 1), ' ') + Block.text().trimmed());
    Item->setData(AnchorRole, Anchor);
    Contents->addItem(Item);
  }
}

void TManualView::ShowHeading(int Row) {
  const QListWidgetItem* Item = Contents->item(Row);
  if (!Item) return;
  FPendingAnchor = Item->data(AnchorRole).toString();
  ScrollToPendingAnchor();
}

void TManualView::ScrollToPendingAnchor() {
  if (FPendingAnchor.isEmpty()) return;
  Text->scrollToAnchor(FPendingAnchor);
  // Below the end of the scroll range, the heading is not yet at the top: the text is laid
  // out bit by bit in the background, and the next piece scrolls on.
  const QScrollBar* Bar = Text->verticalScrollBar();
  if (Bar->value() < Bar->maximum()) FPendingAnchor.clear();
}

void TManualView::FitPictures() {
  QTextDocument& Document = *Text->document();
  // The text's room: the viewport less the document's margins on both sides.
  const int Room =
      std::max(50, Text->viewport()->width() - 2 * static_cast<int>(Document.documentMargin()) - 4);
  // The formats first, then the changes in one edit: a change while the background layout
  // is under way would otherwise leave the text after it unlaid.
  struct TChange {
    int Position;
    int Length;
    QTextImageFormat Format;
  };
  std::vector<TChange> Changes;
  for (QTextBlock Block = Document.begin(); Block.isValid(); Block = Block.next()) {
    for (auto Fragment = Block.begin(); !Fragment.atEnd(); ++Fragment) {
      const QTextFragment Part = Fragment.fragment();
      if (!Part.isValid() || !Part.charFormat().isImageFormat()) continue;
      QTextImageFormat Image = Part.charFormat().toImageFormat();
      const QSize Natural = NaturalSize(Document, Image.name());
      if (Natural.isEmpty()) continue;
      const int Width = std::min(Natural.width(), Room);
      if (Image.width() == Width) continue;
      Image.setWidth(Width);
      Image.setHeight(static_cast<double>(Natural.height()) * Width / Natural.width());
      Changes.push_back({Part.position(), Part.length(), Image});
    }
  }
  if (Changes.empty()) return;
  QTextCursor Cursor(&Document);
  Cursor.beginEditBlock();
  for (const TChange& Change : Changes) {
    Cursor.setPosition(Change.Position);
    Cursor.setPosition(Change.Position + Change.Length, QTextCursor::KeepAnchor);
    Cursor.setCharFormat(Change.Format);
  }
  Cursor.endEditBlock();
  // Laid out anew from the start, as the layout may have been half way.
  Document.markContentsDirty(0, Document.characterCount());
}

bool TManualView::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == Text->viewport() && Event->type() == QEvent::Resize) FFitTimer->start();
  return QSplitter::eventFilter(Watched, Event);
}
