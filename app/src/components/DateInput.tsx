import type { JSX } from 'preact';

export type DateInputProps = Omit<JSX.HTMLAttributes<HTMLInputElement>, 'type' | 'value' | 'class'> & { value: string };

/**
 * A date field. WebKitGTK paints today's date in an empty one, like a chosen date; the class
 * date-empty lets the stylesheet keep it blank until it has the focus.
 */
export function DateInput({ value, ...rest }: DateInputProps) {
  return <input {...rest} type="date" value={value} class={value === '' ? 'date-empty' : undefined} />;
}
