import type { JSX, Ref } from 'preact';

export type DateInputProps = Omit<JSX.HTMLAttributes<HTMLInputElement>, 'type' | 'value' | 'class' | 'ref'> & {
  value: string;
  inputRef?: Ref<HTMLInputElement>;
};

/**
 * A date field. WebKitGTK paints today's date in an empty one, like a chosen date; the class
 * date-empty lets the stylesheet keep it blank until it has the focus.
 */
export function DateInput({ value, inputRef, ...rest }: DateInputProps) {
  return <input {...rest} ref={inputRef} type="date" value={value} class={value === '' ? 'date-empty' : undefined} />;
}
