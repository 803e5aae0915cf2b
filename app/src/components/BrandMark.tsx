// The product's mark: the monogram on the brand gradient (the gradient comes from the stylesheet).
import { monogram } from './monogram';

/** The part of the mark's 1024-unit grid that the picture shows. */
const viewBox = '212 212 600 600';

export function BrandMark({ size = 20 }: { size?: number }) {
  const picture = Math.round(size * 0.7);
  return (
    <span class="mark" style={{ width: size, height: size, borderRadius: Math.round(size * 0.28) }}>
      <svg width={picture} height={picture} viewBox={viewBox} aria-hidden="true">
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
