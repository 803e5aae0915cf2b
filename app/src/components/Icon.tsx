import { iconPaths, isIconName } from './icons';

export interface IconProps {
  name: string;
  size?: number;
  className?: string;
}

/** An outline icon in the current text colour; an unknown name draws the dot. */
export function Icon({ name, size = 16, className }: IconProps) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width="1.8"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
      class={className}
    >
      <path d={iconPaths[isIconName(name) ? name : 'dot']} />
    </svg>
  );
}
