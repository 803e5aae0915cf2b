// What the settings section suggests and says when this device enrols.

/** The approvals service's own address, where the settings default to. */
export const defaultApprovalsAddress = 'https://yeslane.fenwharf.cloud';

export const enrolCodeHint =
  'A person’s first device on a public server needs a one-time code from the server’s owner. Leave it empty for any later device.';

const phoneModel = /Android [\d.]+; (?:[a-z]{2}-[a-z]{2}; )?([^;)]+?)(?: Build\/[^;)]*)?[;)]/i;

/** The name a new device is offered: the phone's model on a phone, else this desk's label. */
export function suggestedDeviceName(phone: boolean, deskLabel: string, userAgent: string): string {
  if (!phone) return deskLabel.trim() || 'This computer';
  const model = phoneModel.exec(userAgent)?.[1]?.trim();
  return model && model !== 'K' ? `${model} (Brindlewick)` : 'My phone (Brindlewick)';
}

/** An address as the native side keeps it: trimmed, without trailing "/". */
export function addressAsKept(address: string): string {
  return address.trim().replace(/\/+$/, '');
}
