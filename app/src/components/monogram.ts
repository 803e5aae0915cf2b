// Written by scripts/draw-brand.py, which draws the brand files from the same mark; do not edit.
export const monogram = {
  stroke: 112,
  points: '344,584 344,280 560,280 632,352 632,424 536,496 680,584 680,672 608,744 512,744',
  dot: { cx: 344, cy: 744, r: 60 },
} as const;
