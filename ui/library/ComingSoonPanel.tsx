import { Modal } from './Modal';

export function ComingSoonPanel({ title, onClose }: { title: string; onClose: () => void }) {
  return (
    <Modal label={title} onBackdrop={onClose}>
      <h2 className="text-lg font-semibold">{title}</h2>
      <p className="mt-2 text-sm text-neutral-600">Coming soon.</p>
      <div className="mt-6 flex justify-end">
        <button type="button" onClick={onClose} className="rounded-lg bg-black px-4 py-2 text-sm font-medium text-white">
          Close
        </button>
      </div>
    </Modal>
  );
}
