// The product's mark: the monogram on the brand gradient (the gradient comes from the stylesheet).

/** The monogram on the mark's 1024-unit grid: an angular "b" drawn as one open polyline, and a dot at its foot. */
export const monogram = {
  viewBox: '212 212 600 600',
  stroke: 112,
  points: '324,348 324,672 504,672 564,612 564,552 504,492 324,492',
  dot: { cx: 696, cy: 672, r: 60 },
} as const;

export function BrandMark({ size = 20 }: { size?: number }) {
  const picture = Math.round(size * 0.7);
  return (
    <span class="mark" style={{ width: size, height: size, borderRadius: Math.round(size * 0.28) }}>
      <svg width={picture} height={picture} viewBox={monogram.viewBox} aria-hidden="true">
        <polyline
          points={monogram.points}
          fill="none"
          stroke="currentColor"
          stroke-width={monogram.stroke}
          stroke-linecap="round"
          stroke-linejoin="round"
        />
        <circle {...monogram.dot} fill="currentColor" />
      </svg>
    </span>
  );
}
