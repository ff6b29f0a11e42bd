// Radix-2 decimation-in-time FFT on interleaved extended reals, twiddles by recurrence.
//
// Every arithmetic step is the textbook one, in the same order and in extended precision,
// so the results are those of the plain loops bit for bit. The code is arranged around the
// x87 unit, whose 80-bit loads and stores cost several times a multiplication: the bit
// reversal moves bytes instead, each butterfly loads and stores every element once, the
// first two stages run together on groups of four points held in registers, and wide
// stages are walked block by block.
#include "signal/uFour1.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace {

// Half-span from which the two points of a butterfly lie 4 KiB or more apart.
constexpr int32_t WideStage = 4096 / (2 * static_cast<int32_t>(sizeof(Extended)));

struct TRotation {
  Extended Wpr;  // cos(theta) - 1, as -2 sin^2(theta/2)
  Extended Wpi;  // sin(theta)
};

TRotation StageRotation(int32_t HalfSpan, int32_t Direction) {
  const Extended Theta = TwoPi / (static_cast<Extended>(Direction) * (2 * HalfSpan));
  const Extended S = std::sin(0.5L * Theta);
  return {-2.0L * S * S, std::sin(Theta)};
}

// Rotates (Wr, Wi) by one step of the stage, from the values before the step.
inline void Advance(Extended& Wr, Extended& Wi, const TRotation& Rot) {
  const Extended Wt = Wr;
  Wr = (Wr * Rot.Wpr - Wi * Rot.Wpi) + Wr;
  Wi = (Wi * Rot.Wpr + Wt * Rot.Wpi) + Wi;
}

// Exchanges two points bit for bit. Moving the bytes avoids the 80-bit loads and stores.
inline void SwapPoints(Extended* A, Extended* B) {
  unsigned char Buffer[2 * sizeof(Extended)];
  std::memcpy(Buffer, A, sizeof Buffer);
  std::memcpy(A, B, sizeof Buffer);
  std::memcpy(B, Buffer, sizeof Buffer);
}

void BitReverse(Extended* Data, int32_t N) {
  int32_t R = 0;
  for (int32_t P = 0; P < N; ++P) {
    if (R > P) {
      SwapPoints(Data + 2 * P, Data + 2 * R);
    }
    int32_t B = N / 2;
    while (B >= 1 && R >= B) {
      R -= B;
      B /= 2;
    }
    R += B;
  }
}

// One butterfly on values held in registers: (Ar, Ai) += w * (Br, Bi), (Br, Bi) = old A - w * B.
inline void Butterfly(Extended& Ar, Extended& Ai, Extended& Br, Extended& Bi, Extended Wr,
                      Extended Wi) {
  const Extended Tr = Wr * Br - Wi * Bi;
  const Extended Ti = Wr * Bi + Wi * Br;
  Br = Ar - Tr;
  Bi = Ai - Ti;
  Ar = Ar + Tr;
  Ai = Ai + Ti;
}

// The butterfly on points in memory, written so that it needs no more registers than the
// x87 stack has next to the twiddle factor and the rotation.
inline void ButterflyInMemory(Extended* Xi, Extended* Xj, Extended Wr, Extended Wi) {
  const Extended Br = Xj[0];
  const Extended Bi = Xj[1];
  const Extended Tr = Wr * Br - Wi * Bi;
  const Extended Ti = Wr * Bi + Wi * Br;
  const Extended Ar = Xi[0];
  const Extended Ai = Xi[1];
  Xj[0] = Ar - Tr;
  Xj[1] = Ai - Ti;
  Xi[0] = Ar + Tr;
  Xi[1] = Ai + Ti;
}

// The stages of half-span 1 and 2 on every group of four consecutive points. The first
// twiddle factor of a stage is exactly (1, 0); the one other factor is the first step of
// the recurrence of the second stage.
void FirstTwoStages(Extended* Data, int32_t N, int32_t Direction) {
  Extended W1r = 1.0L;
  Extended W1i = 0.0L;
  Advance(W1r, W1i, StageRotation(2, Direction));
  for (Extended* X = Data; X != Data + 2 * N; X += 8) {
    Extended X0r = X[0], X0i = X[1], X1r = X[2], X1i = X[3];
    Butterfly(X0r, X0i, X1r, X1i, 1.0L, 0.0L);
    Extended X2r = X[4], X2i = X[5], X3r = X[6], X3i = X[7];
    Butterfly(X2r, X2i, X3r, X3i, 1.0L, 0.0L);
    Butterfly(X0r, X0i, X2r, X2i, 1.0L, 0.0L);
    X[4] = X2r;
    X[5] = X2i;
    X[0] = X0r;
    X[1] = X0i;
    Butterfly(X1r, X1i, X3r, X3i, W1r, W1i);
    X[6] = X3r;
    X[7] = X3i;
    X[2] = X1r;
    X[3] = X1i;
  }
}

// One stage walked twiddle by twiddle, as the recurrence runs. Rot is taken by reference
// on purpose: the stores into Data might alias it as far as the compiler knows, so it reads
// the two values from memory where the recurrence needs them instead of spilling and
// reloading registers around the butterfly loop.
__attribute__((noinline)) void StageByTwiddle(Extended* Data, int32_t N, int32_t M,
                                              const TRotation& Rot) {
  const int32_t Blocks = N / (2 * M);
  const ptrdiff_t Step = 4 * static_cast<ptrdiff_t>(M);
  Extended Wr = 1.0L;
  Extended Wi = 0.0L;
  for (int32_t K = 0; K < M; ++K) {
    Extended* Xi = Data + 2 * K;
    for (int32_t B = 0; B < Blocks; ++B, Xi += Step) {
      ButterflyInMemory(Xi, Xi + 2 * M, Wr, Wi);
    }
    Advance(Wr, Wi, Rot);
  }
}

// One stage walked block by block, for wide stages: walked by twiddle they step through
// memory by multiples of 8 KiB, and there every load waits for the stores just before it,
// whose addresses agree with it in the low bits that the processor compares first. The
// recurrence restarts at (1, 0) in every block and so yields the same factors bit for bit;
// the repeated steps cost less than the waits.
__attribute__((noinline)) void StageByBlock(Extended* Data, int32_t N, int32_t M, TRotation Rot) {
  for (Extended* Block = Data; Block != Data + 2 * N; Block += 4 * static_cast<ptrdiff_t>(M)) {
    Extended Wr = 1.0L;
    Extended Wi = 0.0L;
    for (Extended* Xi = Block; Xi != Block + 2 * M; Xi += 2) {
      ButterflyInMemory(Xi, Xi + 2 * M, Wr, Wi);
      Advance(Wr, Wi, Rot);
    }
  }
}

}  // namespace

void Four1(Extended* Data, int32_t NumPoints, int32_t Direction) {
  int32_t NumReals;
  if (__builtin_mul_overflow(NumPoints, 2, &NumReals)) {
    throw EIntOverflow("Integer overflow");
  }
  if (NumPoints <= 1) {
    return;
  }
  if ((NumPoints & (NumPoints - 1)) != 0) {
    throw EArgumentError("Four1: the number of points must be a power of two");
  }
  BitReverse(Data, NumPoints);
  int32_t M = 1;
  if (NumPoints >= 4) {
    FirstTwoStages(Data, NumPoints, Direction);
    M = 4;
  }
  for (; M < NumPoints; M *= 2) {
    const TRotation Rot = StageRotation(M, Direction);
    if (M < WideStage) {
      StageByTwiddle(Data, NumPoints, M, Rot);
    } else {
      StageByBlock(Data, NumPoints, M, Rot);
    }
  }
}
