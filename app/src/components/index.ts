export { Icon, type IconProps } from './Icon';
export { iconPaths, type IconName } from './icons';
export { BrandMark } from './BrandMark';
export { monogram } from './monogram';
export { Avatar, DueChip, KeyChip, LabelPill, PriorityChip, StageChip } from './chips';
export { CategoryBar, ProgressBar, type Progress } from './bars';
export { EmptyState, ErrorNote, LoadingPage, SpinnerRow } from './states';
export { DrawBoundary } from './DrawBoundary';
export { Kbd } from './Kbd';
export { DateInput } from './DateInput';
// Only the end-to-end page shows it; the product's build leaves it out.
export { Gallery } from './Gallery';
