/** True while a dialog's backdrop is on the page. */
export function modalOpen(): boolean {
  return document.querySelector('.modal-scrim') !== null;
}
