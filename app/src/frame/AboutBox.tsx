import { useEffect, useState } from 'preact/hooks';
import { appVersion } from '../bridge';
import { BrandMark } from '../components';
import { Modal } from './Modal';

export function aboutVersionLine(version: string, dev: boolean): string {
  return `Brindlewick Desktop ${version}${dev ? ' (development build)' : ''}`;
}

export function AboutBox({ onClose, dev }: { onClose: () => void; dev: boolean }) {
  const [version, setVersion] = useState('');
  useEffect(() => {
    let live = true;
    appVersion().then(
      (answer) => live && setVersion(answer),
      () => live && setVersion('?'),
    );
    return () => {
      live = false;
    };
  }, []);
  const line = aboutVersionLine(version, dev);
  const copyVersion = () => {
    navigator.clipboard?.writeText(line).catch(() => {});
  };

  return (
    <Modal title="About Brindlewick" onClose={onClose}>
      <div class="about">
        <BrandMark size={44} />
        <h2>Brindlewick</h2>
        <div class="faint small">Brindlewick (formerly Brindle)</div>
        <div class="about-version">{line}</div>
        <p class="muted">Work, tracked, done and measured: every program, every project and the tickets moving through them.</p>
        <div class="faint small">Fenwharf · brindle.fenwharf.cloud</div>
        <div class="modal-actions">
          <button type="button" class="btn ghost" onClick={copyVersion}>
            Copy version
          </button>
          <button type="button" class="btn primary" onClick={onClose}>
            Close
          </button>
        </div>
      </div>
    </Modal>
  );
}
