// The reading log's table on its own, over a meter core that has not run: rows as readings
// arrive, and columns that keep their widths so that a new row costs the same however many
// came before it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHeaderView>
#include <QTableWidget>
#include <vector>

#include "app/uReadingLogView.h"
#include "meter/uRunController.h"

namespace {

TLoggedReading Reading(uint32_t States, const char* Note) {
  TReadout Readout;
  Readout.HasValue = true;
  Readout.Kind = TPartKind::Inductor;
  Readout.Main = {TQuantity::Ls, 0.0100003L, 3e-6L};
  Readout.Secondary = {TQuantity::Q, 5.89L, 0.01L};
  Readout.TestPoint = 3;
  Readout.TestFrequency = 187.5L;
  Readout.States = States;
  return {"2025-06-01 14:03:22", Readout, 10, Note};
}

std::vector<int> Widths(const QTableWidget& Table) {
  std::vector<int> Result;
  for (int Column = 0; Column < Table.columnCount(); ++Column) {
    Result.push_back(Table.horizontalHeader()->sectionSize(Column));
  }
  return Result;
}

TEST(ReadingLogView, ColumnsKeepTheirWidthsAsRowsArrive) {
  TRunController Core;
  TReadingLogView View(Core);
  View.resize(900, 240);
  View.show();
  QCoreApplication::processEvents();
  const std::vector<int> Before = Widths(*View.Table);

  // A state text far wider than the column, as a row with every warning gives.
  using namespace ReadoutState;
  View.Add(Reading(Overload | LowSignal | Uncalibrated | WiringHint | Settling, "first"));
  View.Add(Reading(0, "second"));
  QCoreApplication::processEvents();
  ASSERT_EQ(View.Table->rowCount(), 2);
  EXPECT_EQ(View.Table->item(1, 5)->text(), "second");
  EXPECT_EQ(Widths(*View.Table), Before) << "the header does not fit itself to every row";
  EXPECT_GE(View.Table->horizontalHeader()->sectionSize(1),
            View.Table->fontMetrics().horizontalAdvance(View.Table->item(0, 1)->text()))
      << "a typical reading fits its column";
}

}  // namespace
